// The batch converter's worker: the job it is given, the messages of its channel and its body.
//
// For every input, in list order, the worker checks the cancel flag, reads the file, decodes it by
// its content (the cancel flag is the read's and the decode's stop test), converts it to RGB8, says
// that its encode begins (Encoding, with the output's path), encodes it, writes the stream to the
// output path and appends a line to the compression log; each file is reported by one File message,
// success or failure, and no failure stops the batch. After the last file comes Done; a set cancel
// flag gives Cancelled instead: at once when it is set before a file's encode has begun (its read or
// decode stops soon after the flag is set, and that file is neither written, nor logged, nor
// reported), after the file when its encode has begun (that file is finished and reported first).
//
// Before the first file is read, the worker creates and removes a probe temporary in each distinct
// output folder: the files of a folder that cannot be written (missing, read-only, no permission) fail
// with "Write error: {output}: {the system's reason}", in list order, without being read. An output
// is never written over its own source, over an output this batch already wrote, or over an input
// still waiting later in the list; each of those is a write error that says so.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "image_files/pixel_buffers.h"
#include "logic/channel.h"
#include "platform/clock.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

// Inputs larger than this are not read: each file is held in memory whole, with its pixels and the
// encoded stream beside it.
inline constexpr uint64_t kMaxBatchInputBytes = uint64_t{1} << 30;

// One file's outcome.
//
//   field            success                          read / decode failure   encode / write failure
//   file_name        the input's last component, ill-formed UTF-8 shown as U+FFFD (all cases)
//   mode_text        describe_preset of the preset    empty                   the preset's text
//   error_text       empty                            "Read error: {}" / "Decode error: {}" /
//                                                     "Encode error: {}" / "Write error: {}"
//   original_size    the source file's size           0 / the size            the size
//   compressed_size  the stream's length              0                       0
//   elapsed_ms       the encode call's duration       0                       the encode duration
//   ratio            original / compressed            0.0                     0.0
//   width, height    the image's size                 0                       the image's size
//   output_path      the written file, absolute       empty                   empty
//   input_path       the input as the job listed it (all cases)
//   log_error        empty, or why the log record     empty                   empty
//                    could not be written ("<log path>: <reason>"; the file stays converted)
//   transparency_    the decoded picture had pixels    false                   as for success
//   dropped          not wholly opaque (the .qpx keeps their colour only)
//
// A file of an output folder that failed its probe has the write error and the other fields of a read
// failure (nothing was read).
struct BatchFileResult {
    std::string file_name;
    std::string mode_text;
    std::string error_text;
    uint64_t original_size = 0;
    uint64_t compressed_size = 0;
    uint64_t elapsed_ms = 0;
    double ratio = 0.0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool ok = false;
    std::filesystem::path output_path;
    std::filesystem::path input_path;
    std::string log_error;
    bool transparency_dropped = false;
};

namespace batch_msg {
// The encode of the file at `index` (the one after the files reported so far) has begun: it will be
// finished, written and reported whatever the cancel flag says.
struct Encoding {
    size_t index = 0;
    std::filesystem::path output;  // where the file is written
};
struct File {
    BatchFileResult result;
};
struct Done {};
struct Cancelled {};
}  // namespace batch_msg

// One File message per input file in order, each after an Encoding message when its encode began, then
// Done, or Cancelled when the cancel flag stopped it.
using BatchMsg = std::variant<batch_msg::Encoding, batch_msg::File, batch_msg::Done, batch_msg::Cancelled>;

// What the worker does with a file's bytes: decode them by content to RGB8, asking `stop` as it goes
// (stopped_error() once it says so), and encode the pixels. Tests replace them (a slow encoder, a
// decoder that throws).
struct BatchCodec {
    std::function<Result<RgbImage>(ByteSpan file_bytes, const StopTest& stop)> decode;
    std::function<Result<EncodeResult>(ByteSpan rgb, uint32_t width, uint32_t height, EncodePreset preset)>
        encode;
};

// The image decoders (decode_rgb8, which stops) and the codec's encode_image.
BatchCodec default_batch_codec();

// Everything the worker needs, copied at the Start click, so that later edits of the page do not
// reach a running batch.
struct BatchJob {
    std::vector<std::filesystem::path> inputs;
    std::filesystem::path output_dir;  // used when same_as_source is false
    EncodePreset preset = EncodePreset::balanced();
    bool same_as_source = true;
    bool add_suffix = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::filesystem::path log_path;  // the compression log
    BatchCodec codec = default_batch_codec();
    // The clock that times the encode call, and the wall clock (Unix seconds) of the log's time column.
    std::function<platform::MonotonicTime()> monotonic_now = [] { return std::chrono::steady_clock::now(); };
    std::function<int64_t()> unix_now;  // empty: the system clock
};

// The worker's body. Its results leave only through the channel, the written files and the log; it
// never throws (whatever a file's processing throws becomes that file's error text).
void run_batch(const BatchJob& job, const Sender<BatchMsg>& tx);

// Milliseconds between two readings of the monotonic clock (whole seconds x 1000 + nanoseconds /
// 1,000,000); 0 when the second is not later.
uint64_t elapsed_ms_between(platform::MonotonicTime start, platform::MonotonicTime end);

}  // namespace qpx::app
