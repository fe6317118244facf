// ONNX Runtime through its C function table, loaded with the platform's library loader.
#include "enhance/onnx_runtime.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

using namespace ort;

// The runtime's own messages go to standard error with our tag; only errors are asked for.
void log_to_stderr(void*, int, const char*, const char*, const char*, const char* message) {
    std::fprintf(stderr, "[onnxruntime] %s\n", message ? message : "");
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + p;
    return out;
}

// A planar [1, 3, height, width] float tensor: 3 x width x height values, computed in 64 bits.
uint64_t tensor_values(uint32_t width, uint32_t height) {
    // The 64-bit 3 comes first, so the whole product is 64-bit: 40000 x 40000 gives 4,800,000,000
    // values, which 32 bits could not hold.
    return uint64_t{3} * width * height;
}

}  // namespace

Result<std::shared_ptr<OnnxRuntime>> OnnxRuntime::load(platform::LibraryLoader& loader,
                                                       const std::vector<std::string>& candidates) {
    std::unique_ptr<platform::SharedLibrary> library;
    std::string path;
    std::vector<std::string> reasons;
    // The first candidate that opens is final: if it then fails a check below, load returns that
    // error and does not go on to the next name. Reasons collected from earlier failures are
    // reported only when nothing opens.
    for (const std::string& candidate : candidates) {
        Result<std::unique_ptr<platform::SharedLibrary>> opened = loader.open(candidate);
        if (opened) {
            library = std::move(*opened);
            path = candidate;
            break;
        }
        reasons.push_back(opened.error());
    }
    if (!library) return Error{join(reasons, "; ")};

    void* symbol = library->symbol(kApiBaseSymbol);
    if (!symbol) return Error{strf("{}: 没有 {}，不是 ONNX Runtime", path, kApiBaseSymbol)};
    // The symbol is an untyped address, so the cast to GetApiBaseFn supplies the signature. Both
    // the base and its GetApi entry are tested before the first call through them.
    const OrtApiBase* base = reinterpret_cast<GetApiBaseFn>(symbol)();
    if (!base || !base->GetApi) return Error{strf("{}: {} 没有给出函数表", path, kApiBaseSymbol)};
    std::string version = base->GetVersionString ? base->GetVersionString() : "";
    if (version.empty()) version = "?";
    const void* table = base->GetApi(kApiVersion);
    if (!table) {
        return Error{strf("{}: ONNX Runtime {} 太旧，没有 API 版本 {} (GetApi({}) 没有给出函数表)", path,
                          version, kApiVersion, kApiVersion)};
    }
    const Api api = read_api(table);

    // A status made and read back proves that the table is laid out as expected.
    OrtStatus* probe = api.CreateStatus(kErrorInvalidProtobuf, "x");
    // The message belongs to the status, so it is compared here, before the release below; the &&
    // chain keeps a null probe from being read.
    const bool answers = probe && api.GetErrorCode(probe) == kErrorInvalidProtobuf &&
                         std::string_view(api.GetErrorMessage(probe)) == "x";
    if (probe) api.ReleaseStatus(probe);
    if (!answers) return Error{strf("{}: 函数表与 ONNX Runtime API 版本 {} 不符", path, kApiVersion)};

    // The constructor is private, out of reach of make_shared, hence the plain new. The library
    // moves into the object because the entries in api point into its code.
    return std::shared_ptr<OnnxRuntime>(new OnnxRuntime(std::move(library), api, std::move(version), path));
}

OnnxRuntime::OnnxRuntime(std::unique_ptr<platform::SharedLibrary> library, const ort::Api& api,
                         std::string version, std::string path)
    : library_(std::move(library)), api_(api), version_(std::move(version)), path_(std::move(path)) {}

// The body runs before the members are destroyed, so library_ is still held while ReleaseEnv is
// called. Sessions and outputs keep only a release pointer and no share of this object, so they
// have to be gone before it is.
OnnxRuntime::~OnnxRuntime() {
    if (env_) api_.ReleaseEnv(env_);
}

// Copies the text before releasing the status that owns it; a null message becomes an empty
// string. The status must be non-null and is unusable afterwards, so each failed call passes
// through here once.
std::string OnnxRuntime::take_error(OrtStatus* status) const {
    const char* message = api_.GetErrorMessage(status);
    std::string text = message ? message : "";
    api_.ReleaseStatus(status);
    return text;
}

// Creates the environment on first use; the mutex keeps two threads opening sessions at once from
// creating two. Later calls return the same pointer, which this object keeps owning.
Result<const OrtEnv*> OnnxRuntime::environment() const {
    std::lock_guard lock(env_mutex_);
    if (!env_) {
        if (OrtStatus* s = api_.CreateEnvWithCustomLogger(log_to_stderr, nullptr, kLogError, "qpx", &env_)) {
            // Back to null, so the next call tries again instead of returning a half-made
            // environment.
            env_ = nullptr;
            return Error{"创建 Session 失败: " + take_error(s)};
        }
    }
    return static_cast<const OrtEnv*>(env_);
}

// The runtime allocates the name with its default allocator, so the text is copied and the
// original handed back to that same allocator. The allocator itself belongs to the runtime and is
// not released.
Result<std::string> OnnxRuntime::read_name(const OrtSession* session, size_t index, bool input) const {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* s = api_.GetAllocatorWithDefaultOptions(&allocator)) return Error{take_error(s)};
    char* name = nullptr;
    OrtStatus* s = input ? api_.SessionGetInputName(session, index, allocator, &name)
                         : api_.SessionGetOutputName(session, index, allocator, &name);
    if (s) return Error{take_error(s)};
    std::string text = name ? name : "";
    // The name is already copied, so a failure to free it does not fail the call; take_error is
    // used only to release the status.
    if (OrtStatus* freed = api_.AllocatorFree(allocator, name)) take_error(freed);
    return text;
}

Result<OnnxRuntime::Session> OnnxRuntime::open_session(const std::string& model_path) const {
    Result<const OrtEnv*> env = environment();
    if (!env) return env.err();
    OrtSessionOptions* raw_options = nullptr;
    if (OrtStatus* s = api_.CreateSessionOptions(&raw_options))
        return Error{"创建 Session 失败: " + take_error(s)};
    // Owned from here on, so every early return below releases the options; they are needed only
    // until CreateSession returns.
    const OrtOwned<OrtSessionOptions> options(raw_options, api_.ReleaseSessionOptions);
    if (OrtStatus* s = api_.SessionOptionsSetEpSelectionPolicy(options.get(), kEpPolicyMaxEfficiency))
        return Error{"创建 Session 失败: " + take_error(s)};

    // With an error code exists() does not throw; a path that cannot be examined gives false and
    // is reported as missing.
    std::error_code ec;
    if (!std::filesystem::exists(model_path, ec))
        return Error{strf("加载模型失败: File at `{}` does not exist", model_path)};
    OrtSession* raw_session = nullptr;
    if (OrtStatus* s = api_.CreateSession(*env, model_path.c_str(), options.get(), &raw_session))
        return Error{"加载模型失败: " + take_error(s)};
    // Takes ownership before the queries below, so a model rejected by them is released on return.
    // raw_session stays usable as a borrowed pointer.
    Session session{OrtOwned<OrtSession>(raw_session, api_.ReleaseSession), {}, {}};

    size_t inputs = 0, outputs = 0;
    if (OrtStatus* s = api_.SessionGetInputCount(raw_session, &inputs))
        return Error{"加载模型失败: " + take_error(s)};
    if (OrtStatus* s = api_.SessionGetOutputCount(raw_session, &outputs))
        return Error{"加载模型失败: " + take_error(s)};
    // run() binds input 0 and reads output 0 without checking the counts again, so a model lacking
    // either is refused here.
    if (inputs == 0) return Error{"加载模型失败: 模型没有输入"};
    if (outputs == 0) return Error{"加载模型失败: 模型没有输出"};
    Result<std::string> input_name = read_name(raw_session, 0, true);
    if (!input_name) return input_name.err("加载模型失败: ");
    session.input_name = std::move(*input_name);
    // Names are kept in index order, which makes the first result of run() the model's output 0.
    for (size_t i = 0; i < outputs; ++i) {
        Result<std::string> name = read_name(raw_session, i, false);
        if (!name) return name.err("加载模型失败: ");
        session.output_names.push_back(std::move(*name));
    }
    return session;
}

Result<OnnxRuntime::Output> OnnxRuntime::run(Session& session, std::span<float> input, uint32_t width,
                                             uint32_t height, RunCancel* cancel) const {
    const uint64_t expected = tensor_values(width, height);
    if (input.size() != expected) {
        return Error{strf("创建 ndarray 失败: {} 个值不合形状 [1, 3, {}, {}] ({} 个)", input.size(), height,
                          width, expected)};
    }
    OrtMemoryInfo* raw_memory = nullptr;
    if (OrtStatus* s = api_.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &raw_memory))
        return Error{"Tensor 转换失败: " + take_error(s)};
    const OrtOwned<OrtMemoryInfo> memory(raw_memory, api_.ReleaseMemoryInfo);
    // Height comes before width: a picture 640 wide and 480 high has shape {1, 3, 480, 640} and
    // needs 921,600 floats.
    const int64_t shape[4] = {1, 3, int64_t{height}, int64_t{width}};
    OrtValue* raw_tensor = nullptr;
    // The tensor borrows the caller's buffer instead of copying it, so `input` must stay alive and
    // unchanged until Run returns. The length is passed in bytes, four per float.
    if (OrtStatus* s = api_.CreateTensorWithDataAsOrtValue(memory.get(), input.data(), input.size_bytes(),
                                                           shape, 4, kElementFloat, &raw_tensor))
        return Error{"Tensor 转换失败: " + take_error(s)};
    const OrtOwned<OrtValue> tensor(raw_tensor, api_.ReleaseValue);

    OrtRunOptions* raw_run_options = nullptr;
    if (OrtStatus* s = api_.CreateRunOptions(&raw_run_options))
        return Error{"ONNX 推理失败: " + take_error(s)};
    const OrtOwned<OrtRunOptions> run_options(raw_run_options, api_.ReleaseRunOptions);
    // Captures the bare options pointer, so it may be called only while run_options lives. A
    // failure to set the flag has nowhere to go; its status is just released.
    const auto terminate = [this, options = run_options.get()] {
        if (OrtStatus* s = api_.RunOptionsSetTerminate(options)) take_error(s);
    };
    // A refused begin registered nothing, so no end() is owed. A cancel arriving after begin but
    // before Run marks the options that Run is about to receive.
    if (cancel && !cancel->begin(terminate)) return Error{"ONNX 推理失败: 已取消"};

    const char* input_names[1] = {session.input_name.c_str()};
    const OrtValue* inputs[1] = {tensor.get()};
    std::vector<const char*> output_names;
    // These pointers borrow from session.output_names, which must not change until Run returns.
    for (const std::string& name : session.output_names) output_names.push_back(name.c_str());
    // Null entries ask the runtime to allocate the outputs itself.
    std::vector<OrtValue*> raw_outputs(output_names.size(), nullptr);
    OrtStatus* failed = api_.Run(session.session.get(), run_options.get(), input_names, inputs, 1,
                                 output_names.data(), output_names.size(), raw_outputs.data());
    // Comes before any return that follows Run: run_options is released on return, and the
    // callback must be gone by then.
    if (cancel) cancel->end();

    Output out;
    // Outputs are wrapped before the failure check, so any that a failed run left behind are
    // released too.
    for (OrtValue* v : raw_outputs) {
        if (v) out.values.emplace_back(v, api_.ReleaseValue);
    }
    if (failed) {
        // Taken before the cancel test so the status is released on both paths. A terminated run
        // comes back as an ordinary failure, and cancelled() tells the two apart.
        std::string message = take_error(failed);
        if (cancel && cancel->cancelled()) return Error{"ONNX 推理失败: 已取消"};
        return Error{"ONNX 推理失败: " + message};
    }
    if (!raw_outputs[0]) return Error{"提取输出失败: 模型没有给出第一个输出"};

    OrtTensorTypeAndShapeInfo* raw_info = nullptr;
    if (OrtStatus* s = api_.GetTensorTypeAndShape(raw_outputs[0], &raw_info))
        return Error{"提取输出失败: " + take_error(s)};
    const OrtOwned<OrtTensorTypeAndShapeInfo> info(raw_info, api_.ReleaseTensorTypeAndShapeInfo);
    int element_type = 0;
    size_t rank = 0;
    if (OrtStatus* s = api_.GetTensorElementType(info.get(), &element_type))
        return Error{"提取输出失败: " + take_error(s)};
    // Must precede the cast to float below, which would misread any other element type.
    if (element_type != kElementFloat)
        return Error{strf("提取输出失败: 输出的元素类型是 {}，不是 float", element_type)};
    if (OrtStatus* s = api_.GetTensorShapeElementCount(info.get(), &out.count))
        return Error{"提取输出失败: " + take_error(s)};
    if (OrtStatus* s = api_.GetDimensionsCount(info.get(), &rank))
        return Error{"提取输出失败: " + take_error(s)};
    // GetDimensions writes into this storage, so it is sized first; a scalar has rank 0 and leaves
    // the shape empty.
    out.shape.resize(rank);
    if (OrtStatus* s = api_.GetDimensions(info.get(), out.shape.data(), rank))
        return Error{"提取输出失败: " + take_error(s)};
    void* data = nullptr;
    if (OrtStatus* s = api_.GetTensorMutableData(raw_outputs[0], &data))
        return Error{"提取输出失败: " + take_error(s)};
    // A null pointer is accepted for an output with no elements.
    if (!data && out.count > 0) return Error{"提取输出失败: 输出没有数据"};
    // Points into the buffer owned by out.values[0], so it is valid only as long as that value;
    // moving the Output keeps it valid.
    out.data = static_cast<const float*>(data);
    return out;
}

}  // namespace qpx::app
