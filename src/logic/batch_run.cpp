// The batch worker.
#include "logic/batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "image_files/image_decoders.h"
#include "logic/compress_log.h"
#include "logic/output_naming.h"
#include "logic/worker.h"
#include "qpx/strf.h"

namespace qpx::app {
namespace {

// The path as the batch compares outputs: absolute, symbolic links of its existing part resolved.
std::filesystem::path comparable(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path c = std::filesystem::weakly_canonical(p, ec);
    if (!ec) return c;
    c = std::filesystem::absolute(p, ec);
    return ec ? p.lexically_normal() : c.lexically_normal();
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (comparable(a) == comparable(b)) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);  // hard links; false (with ec) when one is missing
}

std::filesystem::path absolute_or_same(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::path a = std::filesystem::absolute(p, ec);
    return ec ? p : a;
}

// An output already written by this batch, and the display name of the file that wrote it.
struct WrittenOutput {
    std::filesystem::path path;  // comparable form
    std::string by;
};

class Worker {
public:
    Worker(const BatchJob& job, const Sender<BatchMsg>& tx) : job_(job), tx_(tx) {}

    void run() {
        for (const std::filesystem::path& input : job_.inputs) {
            if (job_.cancel && job_.cancel->load(std::memory_order_relaxed)) {
                tx_.send(batch_msg::Cancelled{});
                return;
            }
            tx_.send(batch_msg::File{convert_guarded(input)});
        }
        tx_.send(batch_msg::Done{});
    }

private:
    enum class Stage { Read, Decode, Encode, Write };

    static const char* prefix(Stage stage) {
        switch (stage) {
            case Stage::Read: return "Read error: ";
            case Stage::Decode: return "Decode error: ";
            case Stage::Encode: return "Encode error: ";
            case Stage::Write: return "Write error: ";
        }
        return "";
    }

    BatchFileResult convert_guarded(const std::filesystem::path& input) {
        BatchFileResult r;
        Stage stage = Stage::Read;
        try {
            r.file_name = input.has_filename() ? utf8_lossy(input.filename().native()) : std::string();
            convert(input, r, stage);
        } catch (...) {
            // Whatever a stage throws (an allocation that failed, above all) fails this file only.
            fail(r, stage, current_exception_text());
        }
        return r;
    }

    static void fail(BatchFileResult& r, Stage stage, const std::string& text) {
        r.ok = false;
        r.error_text = prefix(stage) + text;
        r.compressed_size = 0;
        r.ratio = 0.0;
        r.output_path.clear();
        if (stage == Stage::Read || stage == Stage::Decode) {
            r.mode_text.clear();
            r.elapsed_ms = 0;
            r.width = r.height = 0;
            if (stage == Stage::Read) r.original_size = 0;
        }
    }

    void convert(const std::filesystem::path& input, BatchFileResult& r, Stage& stage) {
        Result<std::string> bytes = read_input_file(input);
        if (!bytes) return fail(r, stage, bytes.error());
        r.original_size = bytes->size();

        stage = Stage::Decode;
        const ByteSpan file(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
        Result<RgbImage> image = job_.codec.decode(file);
        if (!image) return fail(r, stage, image.error());
        bytes->clear();
        bytes->shrink_to_fit();

        stage = Stage::Encode;
        r.width = image->width;
        r.height = image->height;
        r.mode_text = describe_preset(job_.preset);
        const platform::MonotonicTime start = job_.monotonic_now();
        Result<EncodeResult> encoded = job_.codec.encode(image->pixels, image->width, image->height, job_.preset);
        r.elapsed_ms = elapsed_ms_between(start, job_.monotonic_now());
        if (!encoded) return fail(r, stage, encoded.error());
        image->pixels = Bytes();

        stage = Stage::Write;
        const std::filesystem::path output =
            output_path_for(input, job_.same_as_source, job_.add_suffix, job_.output_dir);
        if (same_file(output, input)) {
            return fail(r, stage, strf("the output {} is the source file itself", path_text(output)));
        }
        const std::filesystem::path key = comparable(output);
        for (const WrittenOutput& w : written_) {
            if (w.path == key) {
                return fail(r, stage,
                            strf("{} was already written by {} in this batch", path_text(output), w.by));
            }
        }
        if (Status s = write_file_atomic(output, encoded->data); !s) return fail(r, stage, s.error());
        written_.push_back({key, r.file_name});

        r.ok = true;
        r.output_path = absolute_or_same(output);
        r.compressed_size = encoded->data.size();
        r.ratio = r.compressed_size == 0 ? 0.0
                                         : static_cast<double>(r.original_size) / static_cast<double>(r.compressed_size);
        const CompressLogRecord record{r.file_name,       r.width,     r.height,
                                       r.original_size,   r.compressed_size, r.mode_text,
                                       describe_method(encoded->method), r.elapsed_ms};
        const int64_t now = job_.unix_now ? job_.unix_now() : unix_now();
        // A log line that cannot be written takes nothing from the converted file.
        (void)append_compress_log(job_.log_path, record, now);
    }

    const BatchJob& job_;
    const Sender<BatchMsg>& tx_;
    std::vector<WrittenOutput> written_;
};

}  // namespace

BatchCodec default_batch_codec() {
    return BatchCodec{
        .decode = [](ByteSpan bytes) { return decode_rgb8(bytes); },
        .encode = [](ByteSpan rgb, uint32_t w, uint32_t h, EncodePreset preset) {
            return encode_image(rgb, w, h, preset);
        },
    };
}

void run_batch(const BatchJob& job, const Sender<BatchMsg>& tx) { Worker(job, tx).run(); }

Result<std::string> read_input_file(const std::filesystem::path& path, uint64_t max_bytes) {
    // Without blocking: opening a pipe for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error{std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error{std::strerror(err)};
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return Error{std::strerror(EISDIR)};
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Error{"not a regular file"};
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > max_bytes) {
        ::close(fd);
        return Error{strf("the file has {} bytes, more than the limit of {} MiB", size, max_bytes >> 20)};
    }
    std::string out;
    try {
        out.reserve(size);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Error{strf("out of memory for {} bytes", size)};
    }
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Error{std::strerror(err)};
        }
        if (out.size() + static_cast<size_t>(n) > max_bytes) {  // grew while being read
            ::close(fd);
            return Error{strf("the file has more than {} bytes, more than the limit of {} MiB", max_bytes,
                              max_bytes >> 20)};
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

uint64_t elapsed_ms_between(platform::MonotonicTime start, platform::MonotonicTime end) {
    if (end <= start) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return static_cast<uint64_t>(ns / 1'000'000'000) * 1000 + static_cast<uint64_t>(ns % 1'000'000'000) / 1'000'000;
}

}  // namespace qpx::app
