// What the runtime tests need and may not have: ONNX Runtime (beside the program, where the test
// command puts it, or on the system's library path) and the tiny models that make_models.py builds
// with python3-onnx. Fixtures skip their tests when either is missing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/pixel_buffers.h"
#include "enhance/onnx_runtime.h"

namespace qpx::test {

// The runtime loaded through the real dynamic loader, once per process; null when it is absent.
std::shared_ptr<app::OnnxRuntime> test_runtime();

// The folder of the tiny models, built once per process into a temporary folder; empty when they
// cannot be built.
const std::filesystem::path& tiny_models();

// A picture whose bytes differ from pixel to pixel and channel to channel; alpha is 7, never 255.
RgbaBuffer pattern(uint32_t width, uint32_t height);

uint8_t channel(const RgbaBuffer& p, uint32_t x, uint32_t y, uint32_t c);

// The model input of a byte (b / 255) and the byte the upscaler makes of a model value (v x 255,
// clamped, truncated).
float input_of(uint8_t b);
uint8_t byte_of(float v);

// What resize_xS.onnx through the upscaler gives: nearest neighbour, out(x, y) = in(x / s, y / s)
// after the trip through input_of and byte_of; alpha 255.
RgbaBuffer expected_nearest(const RgbaBuffer& in, uint32_t s);

// Skips the test unless the runtime and the tiny models are both there.
class WithRuntime : public ::testing::Test {
  protected:
    void SetUp() override;
    std::string model(const char* name) const { return (tiny_models() / name).string(); }
    std::shared_ptr<app::OnnxRuntime> runtime;
};

}  // namespace qpx::test
