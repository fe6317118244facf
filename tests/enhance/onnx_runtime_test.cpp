// Loading the runtime library: where it is looked for, and the clear errors of a missing, foreign or
// too old library. A fake library stands in for the runtime's table here.
#include "enhance/onnx_runtime.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/fakes.h"
#include "enhance/model_discovery.h"
#include "enhance/onnx_abi.h"

namespace qpx::app {
namespace {

using Slot = void (*)();

// A status of the fake table: the code and the text it was made with, or always code 0 (a table
// whose functions do not answer like the runtime's).
struct FakeStatus {
    int code;
    std::string text;
};
// Read by fake_create_status at each call, so a test can change how the constant table behaves
// without building a second one.
bool g_wrong_codes = false;

ort::OrtStatus* fake_create_status(int code, const char* text) {
    // The text is copied into the FakeStatus, so the caller's buffer need not outlive the call.
    // The status stays allocated until fake_release_status gets it.
    return reinterpret_cast<ort::OrtStatus*>(new FakeStatus{g_wrong_codes ? 0 : code, text});
}
int fake_error_code(const ort::OrtStatus* s) {
    return reinterpret_cast<const FakeStatus*>(s)->code;
}
const char* fake_error_message(const ort::OrtStatus* s) {
    // The pointer leads into the status's own string and is valid only until the status is
    // released.
    return reinterpret_cast<const FakeStatus*>(s)->text.c_str();
}
void fake_release_status(ort::OrtStatus* s) {
    // The cast back to the real type is needed for delete to run the string's destructor.
    delete reinterpret_cast<FakeStatus*>(s);
}

// The slot numbers are the positions of these functions in the runtime's C table. The other slots
// stay null, so loading may call just these four; a loader that calls another one needs it filled
// in here.
const std::array<Slot, 306> kTable = [] {
    std::array<Slot, 306> t{};
    t[0] = reinterpret_cast<Slot>(&fake_create_status);
    t[1] = reinterpret_cast<Slot>(&fake_error_code);
    t[2] = reinterpret_cast<Slot>(&fake_error_message);
    t[93] = reinterpret_cast<Slot>(&fake_release_status);
    return t;
}();

const char* version_string() {
    return "1.99.0";
}
const void* get_api_current(uint32_t version) {
    // Hands out the table for exactly the version the program is built for and null for any other,
    // so a request with a wrong number shows up as a failed load.
    return version == ort::kApiVersion ? kTable.data() : nullptr;
}
const void* get_api_too_old(uint32_t) {
    return nullptr;
}
const ort::OrtApiBase kCurrent{get_api_current, version_string};
const ort::OrtApiBase kTooOld{get_api_too_old, version_string};
const ort::OrtApiBase* current_base() {
    return &kCurrent;
}
const ort::OrtApiBase* too_old_base() {
    return &kTooOld;
}

std::map<std::string, void*> exporting(const ort::OrtApiBase* (*base)()) {
    // The function itself is the exported symbol, not the base it returns; the loader has to call
    // it to reach the base.
    return {{"OrtGetApiBase", reinterpret_cast<void*>(base)}};
}

TEST(RuntimeLoading, LooksBesideTheProgramFirstThenOnTheLibraryPath) {
    EXPECT_EQ(runtime_candidates(std::filesystem::path("/opt/qpx")),
              (std::vector<std::string>{"/opt/qpx/libonnxruntime.so.1", "libonnxruntime.so.1"}));
    EXPECT_EQ(runtime_candidates(std::nullopt), (std::vector<std::string>{"libonnxruntime.so.1"}));

    test::FakeLibraries loader;
    // Only the bare name exists at first, so the path beside the program is tried, fails and is
    // followed by the next candidate; the opened list below shows both attempts in order.
    loader.libraries["libonnxruntime.so.1"] = exporting(current_base);
    Result<std::shared_ptr<OnnxRuntime>> system =
        load_onnx_runtime(&loader, std::filesystem::path("/opt/qpx"));
    ASSERT_TRUE(system.ok()) << system.error();
    EXPECT_EQ((*system)->path(), "libonnxruntime.so.1");
    EXPECT_EQ((*system)->version(), "1.99.0");
    EXPECT_EQ(loader.opened,
              (std::vector<std::string>{"/opt/qpx/libonnxruntime.so.1", "libonnxruntime.so.1"}));

    // Now both candidates exist, and the one beside the program must win.
    loader.libraries["/opt/qpx/libonnxruntime.so.1"] = exporting(current_base);
    Result<std::shared_ptr<OnnxRuntime>> beside =
        load_onnx_runtime(&loader, std::filesystem::path("/opt/qpx"));
    ASSERT_TRUE(beside.ok());
    EXPECT_EQ((*beside)->path(), "/opt/qpx/libonnxruntime.so.1");
}

TEST(RuntimeLoading, FailuresAreClearErrors) {
    test::FakeLibraries loader;
    // With no candidate opening, the error joins the reason of each one with "; " in the order
    // tried.
    Result<std::shared_ptr<OnnxRuntime>> none = load_onnx_runtime(&loader, std::filesystem::path("/opt/qpx"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(),
              "/opt/qpx/libonnxruntime.so.1: cannot open shared object file: No such file or directory; "
              "libonnxruntime.so.1: cannot open shared object file: No such file or directory");
    // Without a loader the result is an error; its wording is left open.
    EXPECT_FALSE(load_onnx_runtime(nullptr, std::nullopt).ok());

    // The library opens but exports nothing, which must be told apart from a library that is not
    // found.
    loader.libraries["libonnxruntime.so.1"] = {};
    Result<std::shared_ptr<OnnxRuntime>> foreign = load_onnx_runtime(&loader, std::nullopt);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "libonnxruntime.so.1: 没有 OrtGetApiBase，不是 ONNX Runtime");

    // GetApi gives null here, yet the version string can still be read from the base, which is how
    // 1.99.0 gets into the message.
    loader.libraries["libonnxruntime.so.1"] = exporting(too_old_base);
    Result<std::shared_ptr<OnnxRuntime>> old = load_onnx_runtime(&loader, std::nullopt);
    ASSERT_FALSE(old.ok());
    EXPECT_EQ(old.error(),
              "libonnxruntime.so.1: ONNX Runtime 1.99.0 太旧，没有 API 版本 24 (GetApi(24) 没有给出函数表)");

    loader.libraries["libonnxruntime.so.1"] = exporting(current_base);
    g_wrong_codes = true;
    Result<std::shared_ptr<OnnxRuntime>> wrong = load_onnx_runtime(&loader, std::nullopt);
    // Reset before the assertions, since a failing ASSERT leaves the test at once and would keep
    // the flag set for later ones. The load above has already made its calls.
    g_wrong_codes = false;
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "libonnxruntime.so.1: 函数表与 ONNX Runtime API 版本 24 不符");
}

}  // namespace
}  // namespace qpx::app
