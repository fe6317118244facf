// The capture worker: capture, encode, log, hand over.
#include "logic/capture_worker.h"

#include "common/file_io.h"
#include "common/time_text.h"
#include "logic/batch_run.h"
#include "logic/compress_log.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

using Kind = CaptureOutcome::Kind;

// The log's file name for every capture: the region has no file of its own.
constexpr const char* kCaptureLogName = "screenshot.png";

// Encodes the region, writes its log line and returns the message that hands it over.
ScreenshotMsg encode_region(const ScreenshotJob& job, qpx::BgraBuffer region) {
    // Width and height are read before the region is emptied below; the encoder and the log record
    // still need them afterwards.
    const uint32_t width = region.width, height = region.height;
    // From here on only this RGB copy is used. A failed conversion is reported with the encoder's
    // error text and writes no log line.
    Result<Bytes> rgb = bgra_chunks_to_rgb(region);
    if (!rgb) return ScreenshotError{strf("QPX 编码失败: {}", rgb.error())};
    // The BGRA pixels are let go before encoding starts, so a large capture is not held in both
    // layouts while the encoder works.
    region = qpx::BgraBuffer();

    // Both clock readings sit right around the encode call, so the logged time leaves out the
    // pixel conversion and the writing of the log.
    const platform::MonotonicTime start = job.monotonic_now();
    Result<EncodeResult> encoded = job.encode(*rgb, width, height);
    const uint64_t elapsed_ms = elapsed_ms_between(start, job.monotonic_now());
    if (!encoded) return ScreenshotError{strf("QPX 编码失败: {}", encoded.error())};

    // Counted in bytes of the RGB copy: a 100 x 50 region gives 15,000. It goes into the log
    // record and into the message, so both carry the same size.
    const uint64_t original_size = rgb->size();
    // The record takes the stream's length here, while encoded still holds the stream. The return
    // below moves the data out, so the record has to be built first.
    const CompressLogRecord record{kCaptureLogName,
                                   width,
                                   height,
                                   original_size,
                                   encoded->data.size(),
                                   describe_preset(EncodePreset::lossless_only()),
                                   describe_method(encoded->method),
                                   elapsed_ms};
    // A log line that cannot be written takes nothing from the capture; the shell says it is missing.
    Status logged = append_compress_log(job.log_path, record, job.unix_now ? job.unix_now() : unix_now());
    // A capture whose log line failed still goes out as an EncodedScreenshot, not as an error;
    // only log_error tells the two apart.
    return EncodedScreenshot{std::move(encoded->data), original_size,
                             logged ? std::string() : logged.error()};
}

}  // namespace

std::string copy_failed_text(const ScreenshotCopyFailed& failed) {
    return strf("复制到剪贴板失败: {}", failed.reason);
}

// A length of 2,048 with an original size of 6,144 reads as 2.0 KB and 3.0x. The zero test runs
// before the division, so an empty stream never divides by zero, and an original size of 0 shows
// 1.0x instead of 0.0x.
std::string capture_saved_text(const SavedCapture& saved) {
    const double length = static_cast<double>(saved.length);
    const double ratio = saved.original_size == 0 || saved.length == 0
                             ? 1.0
                             : static_cast<double>(saved.original_size) / length;
    return strf("截图已保存: {} ({:.1} KB, 压缩比 {:.1}x)", path_text(saved.path), length / 1024.0, ratio);
}

// Takes the outcome by value so that its text can be moved into the message. There is no default
// label, so a compiler that checks switches over enums can report a kind that is not listed.
ScreenshotMsg capture_end_message(CaptureOutcome captured) {
    switch (captured.kind) {
        case Kind::CopyFailed:
            return ScreenshotCopyFailed{std::move(captured.text)};
        case Kind::Failed:
            // Braced initialisers are evaluated left to right, so strf reads the text before the
            // move empties it. Swapping the two members would break the shown message.
            return ScreenshotError{strf("截图失败: {}", captured.text), std::move(captured.text)};
        case Kind::Region:
        case Kind::Cancelled:
        case Kind::Copied:
        case Kind::TooSmall:
        case Kind::SaveCancelled:
            break;
    }
    // Region would come out here as an ended capture and its pixels would be lost;
    // run_screenshot_worker therefore handles that kind before it calls this function.
    return ScreenshotEnded{captured.kind};
}

// Each path through the body makes one send, and encoder failures travel the same way as results.
// job.cancel is dereferenced without a test, so it has to be set before the worker starts.
void run_screenshot_worker(const ScreenshotJob& job, const Sender<ScreenshotMsg>& tx) {
    CaptureOutcome captured = capture_region(job.devices, *job.cancel, job.encode);
    if (captured.kind == Kind::Region) {
        tx.send(encode_region(job, std::move(captured.region)));
        return;
    }
    // The outcome is moved because nothing reads it after this call; the kind has already been
    // tested above.
    tx.send(capture_end_message(std::move(captured)));
}

}  // namespace qpx::app
