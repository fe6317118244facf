// ONNX Runtime loaded at run time: the library and its function table, one environment for the
// process, model sessions and single inferences of a [1, 3, H, W] float picture. Errors are the
// upscaler's stage texts ("创建 Session 失败: {}", "加载模型失败: {}", "Tensor 转换失败: {}",
// "ONNX 推理失败: {}", "提取输出失败: {}") with the runtime's message in place of "{}".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "enhance/onnx_abi.h"
#include "enhance/run_cancel.h"
#include "platform/shared_library.h"
#include "qpx/result.h"

namespace qpx::app {

// An object of the runtime, released by its own release entry.
template <class T>
using OrtOwned = std::unique_ptr<T, void (*)(T*)>;

class OnnxRuntime {
  public:
    // Opens the first of `candidates` that the loader can open (a path, or a bare name searched on the
    // system's library path) and checks its function table. Errors: none opens ("找不到 {}: {}" with the
    // candidates and the loader's reasons), no OrtGetApiBase, GetApi(24) giving nothing (a library too
    // old), or a table that does not answer like the runtime's.
    static Result<std::shared_ptr<OnnxRuntime>> load(platform::LibraryLoader& loader,
                                                     const std::vector<std::string>& candidates);
    ~OnnxRuntime();
    OnnxRuntime(const OnnxRuntime&) = delete;
    OnnxRuntime& operator=(const OnnxRuntime&) = delete;

    const std::string& version() const { return version_; }
    const std::string& path() const { return path_; }

    // A model loaded into a session, with the name of its first input and of every output.
    struct Session {
        OrtOwned<ort::OrtSession> session;
        std::string input_name;
        std::vector<std::string> output_names;
    };
    // Builds a session from the model file under the automatic provider policy MAX_EFFICIENCY.
    // Errors: "创建 Session 失败: {}" (options or environment), "加载模型失败: File at `{}` does not
    // exist", "加载模型失败: {}" (the runtime cannot load it, or it has no input or no output).
    Result<Session> open_session(const std::string& model_path) const;

    // The first output of one run, owning the runtime's buffer.
    struct Output {
        std::vector<OrtOwned<ort::OrtValue>> values;  // every output of the run
        const float* data = nullptr;                  // the first output's elements
        size_t count = 0;
        std::vector<int64_t> shape;
    };
    // Runs the session on `input` (3 x width x height floats, planar R, G, B, owned by the caller and
    // only read), bound to the first input as [1, 3, height, width]. When `cancel` is given, a cancel()
    // terminates the run. Errors: "创建 ndarray 失败: {}" (input length), "Tensor 转换失败: {}",
    // "ONNX 推理失败: {}" (also "ONNX 推理失败: 已取消" when cancelled), "提取输出失败: {}" (not a
    // float tensor).
    Result<Output> run(Session& session, std::span<float> input, uint32_t width, uint32_t height,
                       RunCancel* cancel) const;

  private:
    OnnxRuntime(std::unique_ptr<platform::SharedLibrary> library, const ort::Api& api, std::string version,
                std::string path);
    // The message of a failed call, with the status released.
    std::string take_error(ort::OrtStatus* status) const;
    // The environment, created by the first session of the process.
    Result<const ort::OrtEnv*> environment() const;
    Result<std::string> read_name(const ort::OrtSession* session, size_t index, bool input) const;

    std::unique_ptr<platform::SharedLibrary> library_;
    ort::Api api_;
    std::string version_;
    std::string path_;
    mutable std::mutex env_mutex_;
    mutable ort::OrtEnv* env_ = nullptr;
};

}  // namespace qpx::app
