// Our own declarations of the ONNX Runtime C entry points the upscaler uses (no header of the runtime
// is used). The library exports OrtGetApiBase; its GetApi(24) gives a table of function pointers in
// which every function keeps its slot in every release. Each entry below is read from its slot.
//
// Functions return an OrtStatus pointer, null on success, unless another result is shown. Every object
// is handled by pointer only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qpx::app::ort {

struct OrtEnv;
struct OrtStatus;
struct OrtSessionOptions;
struct OrtSession;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

inline constexpr const char* kApiBaseSymbol = "OrtGetApiBase";
inline constexpr uint32_t kApiVersion = 24;

// What OrtGetApiBase() returns: two function pointers, in this order.
struct OrtApiBase {
    const void* (*GetApi)(uint32_t version);  // null for a version the library does not have
    const char* (*GetVersionString)();
};
using GetApiBaseFn = const OrtApiBase* (*)();

// Error codes, logging levels, element types and the other enum values used.
inline constexpr int kErrorFail = 1;  // also what a terminated run gives
inline constexpr int kErrorInvalidProtobuf = 7;
inline constexpr int kLogError = 3;
inline constexpr int kElementFloat = 1;
inline constexpr int kArenaAllocator = 1;
inline constexpr int kMemTypeDefault = 0;
inline constexpr int kEpPolicyMaxEfficiency = 5;

using LoggingFn = void (*)(void* param, int severity, const char* category, const char* log_id,
                           const char* code_location, const char* message);

// The entries of the table that are used; read_api gives each its slot.
struct Api {
    OrtStatus* (*CreateStatus)(int code, const char* msg);
    int (*GetErrorCode)(const OrtStatus*);
    const char* (*GetErrorMessage)(const OrtStatus*);
    OrtStatus* (*CreateEnvWithCustomLogger)(LoggingFn, void* param, int log_level, const char* log_id,
                                            OrtEnv** out);
    OrtStatus* (*CreateSession)(const OrtEnv*, const char* model_path, const OrtSessionOptions*,
                                OrtSession** out);
    OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names,
                      const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                      size_t output_count, OrtValue** outputs);
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
    OrtStatus* (*SessionGetInputCount)(const OrtSession*, size_t* out);
    OrtStatus* (*SessionGetOutputCount)(const OrtSession*, size_t* out);
    OrtStatus* (*SessionGetInputName)(const OrtSession*, size_t index, OrtAllocator*, char** out);
    OrtStatus* (*SessionGetOutputName)(const OrtSession*, size_t index, OrtAllocator*, char** out);
    OrtStatus* (*CreateRunOptions)(OrtRunOptions** out);
    OrtStatus* (*RunOptionsSetTerminate)(OrtRunOptions*);
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, size_t data_bytes,
                                                 const int64_t* shape, size_t shape_len, int element_type,
                                                 OrtValue** out);
    OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
    OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo*, int64_t* dims, size_t count);
    OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, size_t* out);
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
    OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);
    OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
    void (*ReleaseEnv)(OrtEnv*);
    void (*ReleaseStatus)(OrtStatus*);
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
    void (*ReleaseSession)(OrtSession*);
    void (*ReleaseValue)(OrtValue*);
    void (*ReleaseRunOptions)(OrtRunOptions*);
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
    void (*ReleaseSessionOptions)(OrtSessionOptions*);
    OrtStatus* (*SessionOptionsSetEpSelectionPolicy)(OrtSessionOptions*, int policy);
};

// Fills every entry from its slot of the table that GetApi returned.
inline Api read_api(const void* table) {
    Api api{};
    auto take = [table](auto& entry, size_t slot) {
        static_assert(sizeof(entry) == sizeof(void (*)()));
        std::memcpy(&entry, static_cast<const unsigned char*>(table) + slot * sizeof(entry), sizeof(entry));
    };
    take(api.CreateStatus, 0);
    take(api.GetErrorCode, 1);
    take(api.GetErrorMessage, 2);
    take(api.CreateEnvWithCustomLogger, 4);
    take(api.CreateSession, 7);
    take(api.Run, 9);
    take(api.CreateSessionOptions, 10);
    take(api.SessionGetInputCount, 30);
    take(api.SessionGetOutputCount, 31);
    take(api.SessionGetInputName, 36);
    take(api.SessionGetOutputName, 37);
    take(api.CreateRunOptions, 39);
    take(api.RunOptionsSetTerminate, 46);
    take(api.CreateTensorWithDataAsOrtValue, 49);
    take(api.GetTensorMutableData, 51);
    take(api.GetTensorElementType, 60);
    take(api.GetDimensionsCount, 61);
    take(api.GetDimensions, 62);
    take(api.GetTensorShapeElementCount, 64);
    take(api.GetTensorTypeAndShape, 65);
    take(api.CreateCpuMemoryInfo, 69);
    take(api.AllocatorFree, 76);
    take(api.GetAllocatorWithDefaultOptions, 78);
    take(api.ReleaseEnv, 92);
    take(api.ReleaseStatus, 93);
    take(api.ReleaseMemoryInfo, 94);
    take(api.ReleaseSession, 95);
    take(api.ReleaseValue, 96);
    take(api.ReleaseRunOptions, 97);
    take(api.ReleaseTensorTypeAndShapeInfo, 99);
    take(api.ReleaseSessionOptions, 100);
    take(api.SessionOptionsSetEpSelectionPolicy, 305);
    return api;
}

}  // namespace qpx::app::ort
