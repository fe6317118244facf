// Super-resolution: the runtime and the two model slots found at start-up, the model test load, and
// enlarging an RGBA picture two or four times with one inference of the whole picture.
//
// Tensors: the input is [1, 3, H, W] float, planar (the W x H red values, then green, then blue; rows
// top down), each value the byte / 255; alpha is not used. The output read is the model's first
// output, whose first 3 x N values (N = W' x H', W' = W x s, H' = H x s) are taken as the red, green
// and blue planes of the W' x H' result; its declared shape is not consulted. Each value x 255 is
// clamped to 0..255 and truncated; alpha is 255. Every size is computed in 64 bits.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "common/pixel_buffers.h"
#include "enhance/onnx_runtime.h"
#include "enhance/run_cancel.h"
#include "qpx/result.h"

namespace qpx::app {

// An optional path behind its own lock; each access holds the lock only for that access.
class LockedPath {
  public:
    void set(std::string path);
    std::optional<std::string> get() const;

  private:
    mutable std::mutex mutex_;
    std::optional<std::string> path_;
};

// Shared by the UI thread and the enhancement worker; every member function may be called from any
// thread. A session is built from the model file for every test load and every inference, and
// released before the call returns.
class Upscaler {
  public:
    // The runtime, or the reason there is none (then every test load and inference fails with it).
    explicit Upscaler(Result<std::shared_ptr<OnnxRuntime>> runtime);

    bool has_runtime() const { return runtime_ != nullptr; }
    // "ONNX Runtime {version} ({path})", or "没有 ONNX Runtime: {}" with runtime_error().
    std::string runtime_text() const;
    // Why no runtime is present (the loader's reasons); empty when it is.
    const std::string& runtime_error() const { return runtime_error_; }

    // Whether the slot holds a path (UPSCALE_MODEL_2X / UPSCALE_MODEL_4X).
    bool has_2x_model() const { return model_2x_.get().has_value(); }
    bool has_4x_model() const { return model_4x_.get().has_value(); }
    // Stores the path of scale 4 in the 4x slot, of any other scale in the 2x slot (start-up only).
    void set_model(uint32_t scale, std::string path);

    // Test load for the slot of `scale`: builds a session, runs it once on a 4 x 4 grey picture and
    // checks that the output is [1, 3, 4 x scale, 4 x scale]. Errors: the session texts of
    // OnnxRuntime::open_session, the run's texts, and "模型放大倍数是 {}，不是 {}x (...)" for another
    // scale.
    Status check_model(const std::string& path, uint32_t scale) const;

    // Enlarges `rgba` (width x height x 4 bytes) by `scale` with the model of its slot (4: the 4x slot,
    // else the 2x slot). A `cancel` that fires stops the inference. Errors: "模型路径未设置", the
    // session and run texts, "创建 ndarray 失败: {}" (picture empty, buffer short, sizes beyond 32 bits,
    // out of memory), "模型输出只有 {} 个值，..." (fewer than 3 x N).
    Result<RgbaBuffer> run_upscale(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                   uint32_t scale, RunCancel* cancel = nullptr) const;
    // run_upscale with scale 2; "Real-CUGAN 2x 模型未加载" when the 2x slot is empty.
    Result<RgbaBuffer> upscale_2x(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                  RunCancel* cancel = nullptr) const;

  private:
    Result<OnnxRuntime::Session> open_session(const std::string& path) const;

    std::shared_ptr<OnnxRuntime> runtime_;
    std::string runtime_error_;
    LockedPath model_2x_;  // UPSCALE_MODEL_2X
    LockedPath model_4x_;  // UPSCALE_MODEL_4X
};

}  // namespace qpx::app
