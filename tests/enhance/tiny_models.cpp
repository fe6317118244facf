// The runtime and the tiny models of the tests.
#include "tiny_models.h"

#include <cstdlib>
#include <random>

#include "enhance/model_discovery.h"
#include "x11/dl_library.h"

namespace qpx::test {
namespace {

// Removes the model folder when the test process ends.
struct ModelFolder {
    std::filesystem::path dir;
    ~ModelFolder() {
        std::error_code ec;
        // An empty path means the build failed and there is nothing to remove. The error_code
        // overload keeps a failed removal from throwing out of the destructor.
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

ModelFolder build_models() {
    std::random_device rd;
    ModelFolder folder{std::filesystem::temp_directory_path() /
                       ("qpx-models-" + std::to_string(rd()) + std::to_string(rd()))};
    const std::string command =
        "/usr/bin/python3 '" QPX_MAKE_MODELS "' '" + folder.dir.string() + "' >/dev/null 2>&1";
    // On failure a half-filled folder is removed and the path cleared; the empty path is what
    // makes WithRuntime skip its tests.
    if (std::system(command.c_str()) != 0) {
        std::error_code ec;
        std::filesystem::remove_all(folder.dir, ec);
        folder.dir.clear();
    }
    return folder;
}

}  // namespace

std::shared_ptr<app::OnnxRuntime> test_runtime() {
    static const std::unique_ptr<platform::LibraryLoader> loader = platform::make_dl_loader();
    // Loaded once and shared by all callers; a failed load is remembered as null and not repeated.
    // The loader is declared first, so it is destroyed after this pointer.
    static const std::shared_ptr<app::OnnxRuntime> runtime = [] {
        Result<std::shared_ptr<app::OnnxRuntime>> r =
            app::load_onnx_runtime(loader.get(), std::filesystem::path(QPX_PROGRAM_DIR));
        return r ? *r : nullptr;
    }();
    return runtime;
}

const std::filesystem::path& tiny_models() {
    static const ModelFolder folder = build_models();
    return folder.dir;
}

RgbaBuffer pattern(uint32_t width, uint32_t height) {
    RgbaBuffer p{std::vector<uint8_t>(size_t{width} * height * 4), width, height};
    // Bytes start 11, 48, 85; as 37 is odd, values repeat only after 256 bytes, so misplaced
    // pixels tend to show.
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t((i * 37 + 11) % 256);
    // Alpha 7 differs from the 255 that expected_nearest writes, so an alpha copied from the input
    // would be noticed.
    for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 7;
    return p;
}

uint8_t channel(const RgbaBuffer& p, uint32_t x, uint32_t y, uint32_t c) {
    return p.pixels[(size_t{y} * p.width + x) * 4 + c];
}

float input_of(uint8_t b) {
    return static_cast<float>(b) / 255.0f;
}

uint8_t byte_of(float v) {
    const float x = v * 255.0f;
    // Clamps, then truncates rather than rounds: 0.5 gives 127.5 and so 127.
    return x <= 0.0f ? 0 : x >= 255.0f ? 255 : static_cast<uint8_t>(x);
}

RgbaBuffer expected_nearest(const RgbaBuffer& in, uint32_t s) {
    RgbaBuffer out{std::vector<uint8_t>(size_t{in.width} * in.height * 4 * s * s), in.width * s,
                   in.height * s};
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            uint8_t* px = &out.pixels[(size_t{y} * out.width + x) * 4];
            // Integer division picks the source pixel: with s = 2, columns 2 and 3 both read
            // column 1. The byte goes through the float conversions instead of being copied, so
            // any loss from truncation is expected too.
            for (uint32_t c = 0; c < 3; ++c) px[c] = byte_of(input_of(channel(in, x / s, y / s, c)));
            px[3] = 255;
        }
    }
    return out;
}

void WithRuntime::SetUp() {
    runtime = test_runtime();
    // GTEST_SKIP returns from SetUp, so the models are not built when there is no runtime.
    if (!runtime) GTEST_SKIP() << "no ONNX Runtime beside " QPX_PROGRAM_DIR " or on the library path";
    if (tiny_models().empty()) GTEST_SKIP() << "the tiny models could not be built (python3-onnx)";
}

}  // namespace qpx::test
