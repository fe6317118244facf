// Super-resolution with ONNX models: model slots, test load and inference.
#include "enhance/upscale.h"

#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "qpx/strf.h"

namespace qpx::app {
namespace {

// Far beyond any picture that fits in memory; below it 12 x N bytes cannot overflow 64 bits.
constexpr uint64_t kMaxOutputPixels = uint64_t{1} << 58;

// The side of the test picture of the model test load.
constexpr uint32_t kProbeSide = 4;

// v x 255 clamped to 0..255 and truncated toward zero; NaN gives 0.
uint8_t to_byte(float v) {
    // Example: 0.5 gives 127.5, which ends as 127; 1.2 gives 306 and stops at 255.
    const float x = v * 255.0f;
    // Written as a negated test because every comparison with NaN is false: `x <= 0` would let NaN
    // through to the cast, where converting it is undefined.
    if (!(x > 0.0f)) return 0;
    // Must precede the cast too, since a float beyond the range of uint8_t has no defined
    // conversion; +infinity ends here.
    if (x >= 255.0f) return 255;
    return static_cast<uint8_t>(x);
}

// Gives "[1, 3, 8, 8]", or "[]" for an output without dimensions.
std::string shape_text(const std::vector<int64_t>& shape) {
    std::string out = "[";
    for (size_t i = 0; i < shape.size(); ++i) out += strf(i ? ", {}" : "{}", shape[i]);
    return out + "]";
}

// Turns both ways a vector can refuse a size into an Error: bad_alloc when memory runs out,
// length_error when `count` exceeds what a vector can hold. The elements start as zero.
template <class T>
Result<std::vector<T>> allocate(uint64_t count) {
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        return Error{strf("内存不足 ({} 字节)", count * sizeof(T))};
    } catch (const std::length_error&) {
        return Error{strf("内存不足 ({} 字节)", count * sizeof(T))};
    }
}

}  // namespace

void LockedPath::set(std::string path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
}

// Returns a copy made under the lock, so a caller can go on using the path while another thread
// replaces it.
std::optional<std::string> LockedPath::get() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// Keeps either the runtime or the reason for its absence; the other methods decide by testing
// `runtime_` alone.
Upscaler::Upscaler(Result<std::shared_ptr<OnnxRuntime>> runtime) {
    if (runtime) {
        runtime_ = std::move(*runtime);
    } else {
        runtime_error_ = runtime.error();
    }
}

std::string Upscaler::runtime_text() const {
    if (!runtime_) return "没有 ONNX Runtime: " + runtime_error_;
    return strf("ONNX Runtime {} ({})", runtime_->version(), runtime_->path());
}

void Upscaler::set_model(uint32_t scale, std::string path) {
    (scale == 4 ? model_4x_ : model_2x_).set(std::move(path));
}

// The one place that tests for a missing runtime before inference: check_model and run_upscale use
// `runtime_` directly, but only after this has succeeded.
Result<OnnxRuntime::Session> Upscaler::open_session(const std::string& path) const {
    if (!runtime_) return Error{strf("创建 Session 失败: 没有 ONNX Runtime ({})", runtime_error_)};
    return runtime_->open_session(path);
}

Status Upscaler::check_model(const std::string& path, uint32_t scale) const try {
    Result<OnnxRuntime::Session> session = open_session(path);
    if (!session) return session.err();
    // Three planes of 4 × 4 values, 48 floats in all; equal values make the plane order irrelevant
    // here.
    std::vector<float> grey(3 * kProbeSide * kProbeSide, 0.5f);
    Result<OnnxRuntime::Output> out = runtime_->run(*session, grey, kProbeSide, kProbeSide, nullptr);
    if (!out) return out.err();

    const std::vector<int64_t>& shape = out->shape;
    const int64_t side = int64_t{kProbeSide} * scale;
    if (shape == std::vector<int64_t>{1, 3, side, side}) return Ok{};
    // The size test comes first because the later terms index the shape. Requiring a positive
    // multiple of 4 keeps the reported factor a whole number: a 4x model tested for scale 2 gives
    // [1, 3, 16, 16], reported as 4x instead of 2x, while a side of 10 falls to the general
    // message below.
    const bool square = shape.size() == 4 && shape[0] == 1 && shape[1] == 3 && shape[2] == shape[3] &&
                        shape[2] > 0 && shape[2] % kProbeSide == 0;
    if (square) {
        return Error{strf("模型放大倍数是 {}x，不是 {}x ({}×{} 输入得到 {})", shape[2] / kProbeSide, scale,
                          kProbeSide, kProbeSide, shape_text(shape))};
    }
    return Error{
        strf("模型输出 {} 不是 {}×{} 输入的 {}x 放大", shape_text(shape), kProbeSide, kProbeSide, scale)};
} catch (const std::bad_alloc&) {
    return Error{"加载模型失败: 内存不足"};
}

Result<RgbaBuffer> Upscaler::run_upscale(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                         uint32_t scale, RunCancel* cancel) const try {
    const std::optional<std::string> path = (scale == 4 ? model_4x_ : model_2x_).get();
    if (!path) return Error{"模型路径未设置"};

    const uint64_t plane = uint64_t{width} * height;
    const uint64_t out_width = uint64_t{width} * scale, out_height = uint64_t{height} * scale;
    if (plane == 0 || scale == 0) {
        return Error{strf("创建 ndarray 失败: 图片 {}×{} 放大 {}x 没有像素", width, height, scale)};
    }
    // The sides are tested before their product: once both fit in 32 bits, the product cannot wrap
    // in 64. As the scale is at least 1 here, the bound on output pixels also covers the input's
    // 12 bytes per pixel.
    if (out_width > std::numeric_limits<uint32_t>::max() ||
        out_height > std::numeric_limits<uint32_t>::max() || out_width * out_height > kMaxOutputPixels) {
        return Error{strf("创建 ndarray 失败: 输出 {}×{} 超出可表示的尺寸", out_width, out_height)};
    }
    // Rounds down to whole pixels, so 15 bytes count as 3 and fail for a 2×2 picture; surplus
    // bytes are ignored.
    if (rgba.size() / 4 < plane) {
        return Error{strf("创建 ndarray 失败: 像素数据 {} 字节，{}×{} 需要 {}", rgba.size(), width, height,
                          plane * 4)};
    }
    const uint64_t n = out_width * out_height;

    // Opened only after the arguments have passed, so a bad picture never costs a model load.
    Result<OnnxRuntime::Session> session = open_session(*path);
    if (!session) return session.err();

    Result<std::vector<float>> input = allocate<float>(3 * plane);
    if (!input) return input.err("创建 ndarray 失败: ");
    // Each plane starts where the previous one ends: for 2×2 pixels red is at 0, green at 4 and
    // blue at 8.
    float* red = input->data();
    float* green = red + plane;
    float* blue = green + plane;
    for (uint64_t i = 0; i < plane; ++i) {
        red[i] = static_cast<float>(rgba[i * 4]) / 255.0f;
        green[i] = static_cast<float>(rgba[i * 4 + 1]) / 255.0f;
        blue[i] = static_cast<float>(rgba[i * 4 + 2]) / 255.0f;
    }

    Result<OnnxRuntime::Output> out = runtime_->run(*session, *input, width, height, cancel);
    if (!out) return out.err();
    // The guard for the unchecked reads below. For n = 16 a count of 47 gives 15 and fails, 48
    // passes, and values past the third plane are ignored.
    if (out->count / 3 < n) {
        return Error{strf("模型输出只有 {} 个值，{}×{} 放大 {}x 到 {}×{} 需要 {} 个", out->count, width,
                          height, scale, out_width, out_height, 3 * n)};
    }

    // Allocated after the inference, so the result buffer does not add to memory use while the
    // model runs.
    Result<std::vector<uint8_t>> pixels = allocate<uint8_t>(4 * n);
    if (!pixels) return pixels.err("提取输出失败: ");
    // These point into `out`, which therefore has to stay alive until the loop ends.
    const float* r = out->data;
    const float* g = r + n;
    const float* b = g + n;
    uint8_t* dst = pixels->data();
    for (uint64_t i = 0; i < n; ++i) {
        dst[i * 4] = to_byte(r[i]);
        dst[i * 4 + 1] = to_byte(g[i]);
        dst[i * 4 + 2] = to_byte(b[i]);
        dst[i * 4 + 3] = 255;
    }
    return RgbaBuffer{std::move(*pixels), static_cast<uint32_t>(out_width),
                      static_cast<uint32_t>(out_height)};
} catch (const std::bad_alloc&) {
    return Error{"内存不足"};
}

Result<RgbaBuffer> Upscaler::upscale_2x(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                        RunCancel* cancel) const {
    // The slot is read again inside run_upscale under a separate lock; that is sound because a
    // path can be replaced but a slot is never emptied.
    if (!has_2x_model()) return Error{"Real-CUGAN 2x 模型未加载"};
    return run_upscale(rgba, width, height, 2, cancel);
}

}  // namespace qpx::app
