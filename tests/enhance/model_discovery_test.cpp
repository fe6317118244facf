// Model discovery at start-up: candidates in order, the test load with its scale check, missing,
// corrupt and wrong-scale files, and the closing lines when no model serves.
#include "enhance/model_discovery.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/fakes.h"
#include "tiny_models.h"

namespace qpx::app {
namespace {

// Compares everything discovery writes to a string stream with an expected text put together by
// hand, so the wording, the order and the line breaks of the messages all count. The plain tests
// give the Upscaler an Error in place of a runtime, so no model can load; the fixture tests use
// the real runtime with tiny generated models. After the text, each test asks the Upscaler which
// scales it ended up with.
const char kNo2x[] = "[upscale] 未找到 2x 模型 (尝试: RGT_x2.onnx / real-cugan-2x.onnx)\n";
const char kNo4x[] = "[upscale] 未找到 4x 模型 (尝试: RGT_x4.onnx / RGT_x3.onnx / real-cugan-4x.onnx)\n";
const char kNoRuntime[] = "libonnxruntime.so.1: cannot open shared object file: No such file or directory";
const std::string kNoRuntimeLine =
    std::string("[upscale] 没有 ONNX Runtime，超分不可用，增强只用场景锐化: ") + kNoRuntime + "\n";

// The caller supplies the folder phrase because discovery words it differently: a relative folder
// is shown with its absolute path in brackets, an absolute one as it is.
std::string closing_lines(const std::string& folder) {
    return "[upscale] 未找到任何 Real-CUGAN 模型文件\n"
           "[upscale] 模型不随程序提供: 请放入" +
           folder +
           "，每个倍数取第一个存在的文件，其放大倍数须相符: 2x RGT_x2.onnx / real-cugan-2x.onnx; "
           "4x RGT_x4.onnx / RGT_x3.onnx / real-cugan-4x.onnx\n";
}

// Runs with the working directory moved to `dir` while it lives.
class InFolder {
  public:
    // The old directory is stored before the body changes it, so the destructor has a place to
    // return to.
    explicit InFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // The working directory belongs to the whole process, so later tests depend on this. The
    // object is declared after TempHome and therefore destroyed first, leaving the folder before
    // the home goes.
    ~InFolder() { std::filesystem::current_path(old_); }

  private:
    std::filesystem::path old_;
};

TEST(ModelDiscovery, WithoutModelsSaysWhereTheyGo) {
    test::TempHome home;
    const InFolder cwd(home.dir());
    Upscaler up(Error{kNoRuntime});
    std::ostringstream err;
    discover_upscale_models(up, "models", err);
    // Taken from the current path rather than from home.dir(), since the system may spell the same
    // folder differently, for example with symbolic links resolved.
    const std::string abs = (std::filesystem::current_path() / "models").string();
    EXPECT_EQ(err.str(),
              kNoRuntimeLine + kNo2x + kNo4x + closing_lines("工作目录下的 models 文件夹 (" + abs + ")"));
    EXPECT_FALSE(up.has_2x_model());
    EXPECT_FALSE(up.has_4x_model());
}

TEST(ModelDiscovery, OnlyTheFirstExistingCandidateIsTestLoaded) {
    test::TempHome home;
    const std::filesystem::path dir = home.dir() / "models";
    test::write_text(dir / "RGT_x3.onnx", "not a model");
    test::write_text(dir / "real-cugan-4x.onnx", "not a model");
    Upscaler up(Error{kNoRuntime});
    std::ostringstream err;
    discover_upscale_models(up, dir, err);
    std::string expected = kNoRuntimeLine + kNo2x;
    expected += "[upscale] 找到 4x 模型: " + dir.string() + "/RGT_x3.onnx\n";
    // The load fails for want of a runtime, before the contents of the file matter, so the reason
    // quotes the runtime's error.
    expected +=
        std::string("[upscale] 4x 模型加载失败: 创建 Session 失败: 没有 ONNX Runtime (") + kNoRuntime + ")\n";
    expected += closing_lines("文件夹 " + dir.string());
    EXPECT_EQ(err.str(), expected);
    EXPECT_FALSE(up.has_4x_model());
}

using ModelDiscoveryWithRuntime = test::WithRuntime;

TEST_F(ModelDiscoveryWithRuntime, WorkingAndWrongScaleModels) {
    test::TempHome home;
    const std::filesystem::path dir = home.dir() / "models";
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(model("conv_d2s_x2.onnx"), dir / "RGT_x2.onnx");
    // Were this file tried, its failure would add a line and break the exact comparison below.
    test::write_text(dir / "real-cugan-2x.onnx", "never tried");
    // A model that enlarges three times in the 4x slot fails its test load; real-cugan-4x.onnx, a good
    // 4x model, is not tried after it, so 4x will run as 2x twice.
    std::filesystem::copy_file(model("resize_x3.onnx"), dir / "RGT_x3.onnx");
    std::filesystem::copy_file(model("resize_x4.onnx"), dir / "real-cugan-4x.onnx");
    Upscaler up(runtime);
    std::ostringstream err;
    discover_upscale_models(up, dir, err);
    const std::string d = dir.string();
    std::string expected = "[upscale] " + up.runtime_text() + "\n";
    expected += "[upscale] 找到 2x 模型: " + d + "/RGT_x2.onnx\n";
    expected += "[upscale] 2x 模型就绪 (ONNX Runtime)\n";
    expected += "[upscale] 找到 4x 模型: " + d + "/RGT_x3.onnx\n";
    // The scale comes from the output shape: 12 / 4 = 3.
    expected += "[upscale] 4x 模型加载失败: 模型放大倍数是 3x，不是 4x (4×4 输入得到 [1, 3, 12, 12])\n";
    // No closing lines are expected, because the 2x slot has a working model.
    EXPECT_EQ(err.str(), expected);
    EXPECT_TRUE(up.has_2x_model());
    EXPECT_FALSE(up.has_4x_model());
}

TEST_F(ModelDiscoveryWithRuntime, CorruptFileFailsItsSlotOnly) {
    test::TempHome home;
    const std::filesystem::path dir = home.dir() / "models";
    test::write_text(dir / "real-cugan-2x.onnx", "corrupt");
    std::filesystem::copy_file(model("resize_x4.onnx"), dir / "RGT_x4.onnx");
    Upscaler up(runtime);
    std::ostringstream err;
    discover_upscale_models(up, dir, err);
    const std::string d = dir.string();
    const std::string prefix = "[upscale] " + up.runtime_text() + "\n" + "[upscale] 找到 2x 模型: " + d +
                               "/real-cugan-2x.onnx\n" + "[upscale] 2x 模型加载失败: 加载模型失败: ";
    const std::string suffix = "\n[upscale] 找到 4x 模型: " + d + "/RGT_x4.onnx\n[upscale] 4x 模型就绪\n";
    // The reason between prefix and suffix is the runtime's own text, so only the two ends are
    // compared. The suffix starts with the line break that ends that reason.
    ASSERT_TRUE(err.str().starts_with(prefix)) << err.str();
    EXPECT_TRUE(err.str().ends_with(suffix)) << err.str();
    EXPECT_FALSE(up.has_2x_model());
    EXPECT_TRUE(up.has_4x_model());
}

}  // namespace
}  // namespace qpx::app
