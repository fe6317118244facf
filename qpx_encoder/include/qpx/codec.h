// The QPX codec: RGB8 images to QPX streams and back.
//
// Two entries: encode_image runs the early detectors and the candidate coders that the preset and the
// image size allow and returns the smallest stream; decode_image reads any stream kind the codec knows.
// Both are pure functions of their arguments (apart from the process-wide CodecTuning values read by
// the encoder) and do no file input or output. decode_image runs on the caller's thread; encode_image
// blocks its caller while its candidates run side by side on a worker pool that the whole process
// shares (the stream is the one that running them in order would give). Both may be called from
// several threads at once. Every buffer in a result is owned by the caller; a failed allocation is an
// error text, never an exception.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qpx/result.h"

namespace qpx {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

// ---- EncodePreset ---------------------------------------------------------------------------------

enum class PresetTag : uint8_t { LosslessOnly = 0, Turbo = 1, Fast = 2, Balanced = 3, Max = 4, LossyDCT = 5 };

// The encoder's mode argument: a tag and a quality byte (used by LossyDCT only; 1 to 100 on the page).
struct EncodePreset {
    PresetTag tag = PresetTag::LosslessOnly;
    uint8_t quality = 0;

    static constexpr EncodePreset lossless_only() { return {PresetTag::LosslessOnly, 0}; }
    static constexpr EncodePreset turbo() { return {PresetTag::Turbo, 0}; }
    static constexpr EncodePreset fast() { return {PresetTag::Fast, 0}; }
    static constexpr EncodePreset balanced() { return {PresetTag::Balanced, 0}; }
    static constexpr EncodePreset max() { return {PresetTag::Max, 0}; }
    static constexpr EncodePreset lossy_dct(uint8_t q) { return {PresetTag::LossyDCT, q}; }

    // LosslessOnly, Turbo and Fast give back exactly the input.
    constexpr bool is_lossless() const { return static_cast<uint8_t>(tag) <= 2; }
    friend bool operator==(const EncodePreset&, const EncodePreset&) = default;
};

// ---- EncodeMethod: how a stream was coded ----------------------------------------------------------
// 21 variants; the variant index is the method's tag. Counts are unsigned 64-bit.

namespace method {
struct Solid { uint8_t r = 0, g = 0, b = 0; };
struct Palette { std::vector<std::array<uint8_t, 3>> colors; std::vector<uint8_t> indices; };
struct RLE { uint64_t orig = 0, rle_size = 0; };
struct Predict14Tans { uint64_t rows = 0; std::vector<uint8_t> modes; };
struct SGPredict14Tans { uint64_t rows = 0; std::vector<uint8_t> modes; };
struct BlockPredict { uint64_t n_blocks = 0, n_solid = 0, n_pred_solid = 0, n_normal = 0; };
struct DeltaRLEZlib {};
struct LZ77Zlib {};
struct DeltaLZ77Zlib {};
struct DeltaZlib {};
struct RawZlib {};
struct GradShort { uint64_t c1_count = 0, c2_count = 0, line_pred = 0, raw_count = 0, unique_colors = 0; };
struct DCT { uint8_t quality = 0; double smoothness = 0.0; };
struct RepeatRow { uint64_t period = 0, n_colors = 0; };
struct LinearGrad2D { uint8_t direction = 0, max_error = 0; };
struct SmoothGrad { uint8_t mode_type = 0, threshold = 0; uint64_t compressed_residuals = 0; };
struct PaethPredict { uint64_t sz = 0; };
struct EscapePalette { uint64_t colors = 0, escaped = 0, rle_saved = 0; };
struct TiledParallel { uint64_t ntiles = 0, tile_size = 0; uint8_t mode = 0; };
struct PNGFilter { uint64_t w = 0, h = 0; };
struct LZ77Rans {};
}  // namespace method

using EncodeMethod =
    std::variant<method::Solid, method::Palette, method::RLE, method::Predict14Tans, method::SGPredict14Tans,
                 method::BlockPredict, method::DeltaRLEZlib, method::LZ77Zlib, method::DeltaLZ77Zlib,
                 method::DeltaZlib, method::RawZlib, method::GradShort, method::DCT, method::RepeatRow,
                 method::LinearGrad2D, method::SmoothGrad, method::PaethPredict, method::EscapePalette,
                 method::TiledParallel, method::PNGFilter, method::LZ77Rans>;

// ---- Results ----------------------------------------------------------------------------------------

struct EncodeResult {
    Bytes data;                    // the complete stream, magic first
    EncodeMethod method;
    uint64_t original_size = 0;    // width x height x 3
    uint64_t compressed_size = 0;  // data.size()
    double ratio = 0.0;            // original_size / max(compressed_size, 1)
};

struct DecodedImage {
    Bytes pixels;  // RGB8, rows top to bottom, width x height x 3 bytes
    uint32_t width = 0;
    uint32_t height = 0;
    EncodeMethod method;
};

// ---- Entries ----------------------------------------------------------------------------------------

// Encodes width x height RGB8 pixels (pixels.size() must be width x height x 3). Fails with a text when
// the size does not match, the image is empty, no coder can take it, or memory runs out ("Out of
// memory: {} bytes for a {}x{} image", the bytes being W x H x 3).
Result<EncodeResult> encode_image(ByteSpan pixels, uint32_t width, uint32_t height, EncodePreset preset);

// A caller's wish to end a long piece of work early: the work asks it now and then on its own thread
// (after at most about 50 ms of work) and, on true, ends with an error marked stopped (result.h). An
// empty test never stops. It must be cheap, thread-safe towards whoever sets it, and must not throw.
using StopTest = std::function<bool()>;

// The default cap on the RGB output of decode_image: 4 GiB.
inline constexpr uint64_t kDefaultDecodeLimit = uint64_t{4} << 30;

// Decodes one QPX stream. A header asking for more than max_output_bytes of RGB output fails with
// "Image too large: {}x{} needs {} bytes, limit {}" before anything is allocated (the limit is the
// picture's; what the reader holds beside it is decode_memory's to tell); an allocation that
// fails gives "Out of memory: {} bytes for a {}x{} image" with the size the header claims. `stop` is
// asked throughout the decode, by every loop whose length the stream sets (symbols, runs, inflated
// bytes, rows, blocks, copies); when it says true the decode ends with stopped_error(). Between two
// questions lies at most about 50 ms of work, or a single allocation or fill of the output, which
// cannot be asked in (about a second for 4 GiB). No decode puts work on other threads. Without a stop
// the decode runs as it always has; with one, large zlib payloads are read by zlib in pieces rather
// than by libdeflate whole (deflate.h), which is slower.
Result<DecodedImage> decode_image(ByteSpan stream, uint64_t max_output_bytes = kDefaultDecodeLimit,
                                  const StopTest& stop = {});

// The error decode_image gives `stream` from its header alone, before it reads any payload or allocates
// anything, whatever size the header claims; nothing when the header does not decide (the decode may
// still fail). The header decides for the markers the codec has no reader for (0x90 to 0x92 "P14T
// decoder stub", 0xA0 to 0xA2 "BlockPredict decoder stub", 0xE0 to 0xE4 "GradShort decoder stub: {}
// bytes" with the stream's length, 0xFE "Tiled decoder stub") and for a SmartDCT (0x8C) or SmartBlocks
// (0x8D) stream whose 14-byte header its reader refuses, a block grid other than ceil(W / 8) x
// ceil(H / 8) included, which no writer makes: "SmartBlocks: grid {}x{} blocks, the picture needs {}x{}".
std::optional<Error> refusal_at_once(ByteSpan stream);

// What decode_image holds at once for one stream, at worst for the stream's kind, the size its header
// claims and the lengths its payload sets: the picture (W x H x 3) and every buffer its reader holds
// beside it at its peak (inflated payloads and blocks, symbol buffers, residual rows, records, strips,
// a striped stream's copy; a zlib payload of L bytes is taken to inflate to at most 1032 x L, and no
// reader inflates past what its picture uses). Bytes are counted as they are allocated, room reserved
// but not yet filled included; fixed buffers of under 128 KiB (zlib's state and window, tables, a 64 KiB
// piece on the stack) are not. `held` saturates at UINT64_MAX. A stream refused before anything is
// allocated (an unknown marker, a stub, a header too short to read) holds nothing: both are 0.
struct DecodeMemory {
    uint64_t picture = 0;  // the RGB output: W x H x 3 of the size the header claims
    uint64_t held = 0;     // the most held at once, the picture included
};

// The memory a decode of `stream` holds (DecodeMemory), read from the stream's headers and the first
// bytes of its payload (a rANS block's header and first symbols, a token block's counts, a Hybrid
// stream's bitmap), without decoding it. A caller with a memory budget checks `held` and what it holds
// itself against it, and can then give decode_image the budget less what it holds itself and less
// held - picture as max_output_bytes: the decode holds no more than the budget allows. Never fails.
DecodeMemory decode_memory(ByteSpan stream);

// ---- Text forms (the compression log's encoder and mode columns) ------------------------------------

std::string describe_method(const EncodeMethod& method);
std::string describe_preset(const EncodePreset& preset);

// ---- Process-wide tuning ----------------------------------------------------------------------------

// A snapshot of the four tuning values; the encoder reads them once per call.
struct TuningValues {
    uint8_t custom_strategy = 0;  // non-zero: above 3 MiB, the delta stage uses delta_lv and raw_lv
    uint8_t delta_lv = 3;         // level of the delta payload under the custom strategy; 0 = none
    uint8_t raw_lv = 0;           // level of the raw payload under the custom strategy; 0 = none
    uint8_t use_rans = 0;         // non-zero: above 3 MiB, delta-stage payloads are RLE_RANS
    friend bool operator==(const TuningValues&, const TuningValues&) = default;
};

// The four values shared by every thread that encodes; relaxed atomics (each is a whole byte and the
// batch start writes them before starting the worker that reads them).
struct CodecTuning {
    std::atomic<uint8_t> custom_strategy{0};
    std::atomic<uint8_t> delta_lv{3};
    std::atomic<uint8_t> raw_lv{0};
    std::atomic<uint8_t> use_rans{0};

    TuningValues load() const;
    void store(const TuningValues& v);
};

// The process's one set of tuning values.
CodecTuning& codec_tuning();

// ---- Memory the encoder plans with -------------------------------------------------------------------

// Gives the bytes of memory available to the process now (on Linux, MemAvailable of /proc/meminfo), or
// 0 when it cannot tell. Must be safe to call from any thread.
using AvailableMemorySource = uint64_t (*)();

// What the encoder assumes when no source is set or the source gives 0.
inline constexpr uint64_t kAssumedAvailableMemory = uint64_t{1} << 30;

// Sets where the encoder learns the available memory when an encode starts (the application and the
// benchmark read /proc/meminfo); nullptr goes back to the assumption.
void set_available_memory_source(AvailableMemorySource source);

// The cap on the expected memory of the candidates that run side by side, for an encode of
// `pixel_bytes` (S) starting now: min(available / 2, max(3 S + 64 MiB, C x (4 S + 16 MiB))), C being
// the cores the process may run on. The candidates of every encode in the process count against it.
uint64_t encode_memory_cap(uint64_t pixel_bytes);

// ---- The encoder's worker threads ------------------------------------------------------------------

// Run by a thread of the encoder's process-wide pool, on that thread (the application lowers the
// threads' priority below its window's). Must be safe to call on any thread and must not throw.
using PoolThreadSetup = void (*)();

// Sets what each pool thread runs once before its next task: threads already waiting run it too, before
// the first task they take after this call; nullptr: nothing.
void set_pool_thread_setup(PoolThreadSetup setup);

// ---- Container header (the application's raw-container fallback writes one) -------------------------

// 20 bytes: magic, version 6, flags, width, height, payload length (little-endian), two zero bytes.
Bytes write_container_header(uint8_t flags, uint32_t width, uint32_t height, uint32_t payload_length);

}  // namespace qpx
