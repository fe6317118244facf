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
//   CopyFailed  the clipboard's reason    Copy, and the clipboard could not be taken
//   TooSmall    "选区太小"                 OK or Enter with a selection under 2 pixels wide or high
//   Failed      the error                 the grab or the overlay failed ("No screen", "截图已在进行中", ...)
//
// One kind more is never a capture's: SaveCancelled, a region whose save dialog was cancelled, as the
// entries that save captures report it.
//
// The selection is clamped to the grabbed picture before it is measured and cropped, so a drag that
// ends beyond the monitor takes the part of it that lies on the monitor.
//
// A copied region goes to the clipboard as a 32-bit top-down bitmap, which the clipboard offers from
// the moment it is taken, and as two formats the clipboard makes from then on, beside its other
// answers: the QPX stream (encode_image under LosslessOnly; when that fails, the raw container below)
// and an opaque PNG made for speed with encode_screen_png (image_files/png_writer.h). So the Copy does
// not wait for the encode, and a stream that then cannot be made is a copy failure the clipboard
// reports later (platform::Clipboard::take_failure). Raw container:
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

// The copy step: the region offered to the clipboard with the makers of its stream (clipboard_stream)
// and its PNG; returns once the clipboard has taken it, before either is made. Error: why the
// clipboard was not taken (the clipboard's own text, or "剪贴板不可用" without one); it then keeps what
// it had.
Status copy_selection_to_clipboard(platform::Clipboard* clipboard, qpx::BgraBuffer region,
                                   const LosslessEncoder& encode = encode_lossless);

// The clipboard's maker of a copied region's stream: region_stream of the pixels, asking `stop`
// between its steps (the encode itself cannot be stopped). A failure other than a stop is written to
// standard error as "[screenshot] 剪贴板失败: {}".
platform::FormatMaker clipboard_stream(LosslessEncoder encode = encode_lossless);

// The raw container of RGB pixels (table above). Error: a payload of 4 GiB or more, or no memory.
Result<Bytes> raw_container_stream(ByteSpan rgb, uint32_t width, uint32_t height);

// The QPX stream of a region: its LosslessOnly stream, or the raw container when the encoder fails
// (the encoder's text is dropped: the container always describes the region). Error: the region's
// pixels do not match its size, no memory, or a payload too large for the container. The second form
// takes the pixels as B, G, R, X bytes and asks `stop` before and after the encode, ending with
// stopped_error() once it says so.
Result<Bytes> region_stream(const qpx::BgraBuffer& region, const LosslessEncoder& encode = encode_lossless);
Result<Bytes> region_stream(ByteSpan bgrx, uint32_t width, uint32_t height, const LosslessEncoder& encode,
                            const StopTest& stop);

// R, G, B of every B, G, R, X pixel, in order. Error: pixels that do not number width x height x 4,
// or no memory.
Result<Bytes> bgra_chunks_to_rgb(const qpx::BgraBuffer& picture);
Result<Bytes> bgra_chunks_to_rgb(ByteSpan bgrx, uint32_t width, uint32_t height);

}  // namespace qpx::app
