// One region capture on the calling thread: grab the primary monitor, show it frozen in the overlay,
// and turn the user's choice into a region, a clipboard copy or a reason why there is neither.
//
// Two callers, each on the capture worker's thread: the worker of the hotkey and the tab bar, and the
// viewer toolbar's (logic/viewer_saves.h). Both see the same outcomes and texts:
//
//   kind        text                      when
//   Region      (none)                    OK or Enter with a selection of at least 2 x 2 pixels
//   Cancelled   "Cancelled"               Esc, the Cancel area, a stop request; a Copy of a selection
//                                         under 2 pixels wide or high (nothing is copied then)
//   Copied      "Cancelled"               Copy, and the clipboard took the region
//   CopyFailed  the clipboard's reason    Copy, and the region could not be put on the clipboard
//   TooSmall    "选区太小"                 OK or Enter with a selection under 2 pixels wide or high
//   Failed      the error                 the grab or the overlay failed ("No screen", "截图已在进行中", ...)
//
// One kind more is never a capture's: SaveCancelled, a region whose save dialog was cancelled, as the
// entries that save captures report it.
//
// The selection is clamped to the grabbed picture before it is measured and cropped, so a drag that
// ends beyond the monitor takes the part of it that lies on the monitor.
//
// A copied region goes to the clipboard as its QPX stream (encode_image under LosslessOnly; when that
// fails, the raw container below), as a 32-bit top-down bitmap, and as an opaque PNG that the
// clipboard makes beside its other answers with encode_screen_png (image_files/png_writer.h), made
// for speed. Raw container:
//
//   offset  size  content
//    0      20    write_container_header(0x80, width, height, payload length)
//   20      ...   one zlib stream (RFC 1950, level 9) of the RGB bytes, rows top to bottom
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "common/pixel_buffers.h"
#include "platform/services.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

inline constexpr const char* kCaptureCancelledText = "Cancelled";
inline constexpr const char* kSelectionTooSmallText = "选区太小";
inline constexpr const char* kCaptureBusyText = "截图已在进行中";
// A capture without a screen grabber or overlay (a program run without a display).
inline constexpr const char* kNoScreenText = "No screen";

// What a capture needs of the platform. A missing grabber or overlay fails the capture with
// "No screen"; a missing clipboard fails a copy.
struct CaptureDevices {
    platform::ScreenGrabber* grabber = nullptr;
    platform::CaptureOverlay* overlay = nullptr;
    platform::Clipboard* clipboard = nullptr;
};
CaptureDevices capture_devices(const platform::Services& services);

// Encodes RGB pixels under LosslessOnly; tests put a failing or slow encoder in its place.
using LosslessEncoder = std::function<Result<EncodeResult>(ByteSpan rgb, uint32_t width, uint32_t height)>;
Result<EncodeResult> encode_lossless(ByteSpan rgb, uint32_t width, uint32_t height);

struct CaptureOutcome {
    enum class Kind : uint8_t { Region, Cancelled, Copied, CopyFailed, TooSmall, Failed, SaveCancelled };
    Kind kind = Kind::Cancelled;
    qpx::BgraBuffer region;  // Region only: exactly width x height x 4 bytes
    std::string text;        // every kind but Region: the text of the table above
};

// Runs one capture on the calling thread and blocks until the overlay has closed. stop, when it
// becomes true, closes the overlay as a cancel. Never throws.
CaptureOutcome capture_region(const CaptureDevices& devices, const std::atomic<bool>& stop,
                              const LosslessEncoder& encode = encode_lossless);

// The copy step: the region's stream and bitmap offered to the clipboard. Error: why the clipboard
// does not hold the region (the clipboard's own text, "剪贴板不可用" without one, or a memory or size
// failure while building the stream); the clipboard then keeps what it had.
Status copy_selection_to_clipboard(platform::Clipboard* clipboard, qpx::BgraBuffer region,
                                   const LosslessEncoder& encode = encode_lossless);

// The raw container of RGB pixels (table above). Error: a payload of 4 GiB or more, or no memory.
Result<Bytes> raw_container_stream(ByteSpan rgb, uint32_t width, uint32_t height);

// The QPX stream of a region: its LosslessOnly stream, or the raw container when the encoder fails
// (the encoder's text is dropped: the container always describes the region). Error: the region's
// pixels do not match its size, no memory, or a payload too large for the container.
Result<Bytes> region_stream(const qpx::BgraBuffer& region, const LosslessEncoder& encode = encode_lossless);

// R, G, B of every B, G, R, X pixel, in order. Error: pixels that do not number width x height x 4,
// or no memory.
Result<Bytes> bgra_chunks_to_rgb(const qpx::BgraBuffer& picture);

}  // namespace qpx::app
