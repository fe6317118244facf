// The batch worker.
#include "logic/batch_run.h"

#include <sys/stat.h>

#include <map>
#include <optional>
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

// A file as the system knows it, whatever path leads to it (links, case-folding file systems).
struct FileKey {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileKey&) const = default;
};

std::optional<FileKey> file_key(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return FileKey{st.st_dev, st.st_ino};
}

class Worker {
public:
    Worker(const BatchJob& job, const Sender<BatchMsg>& tx) : job_(job), tx_(tx) {}

    void run() {
        try {
            prepare();
        } catch (...) {
            // Without the checks ahead (an allocation failed), each file still meets its write.
            unwritable_.clear();
            waiting_.clear();
        }
        for (size_t i = 0; i < job_.inputs.size(); ++i) {
            std::optional<BatchFileResult> result;
            if (!cancelled()) result = convert_guarded(i);
            if (!result) {
                tx_.send(batch_msg::Cancelled{});
                return;
            }
            tx_.send(batch_msg::File{std::move(*result)});
        }
        tx_.send(batch_msg::Done{});
    }

private:
    enum class Stage { Read, Decode, Encode, Write };

    static const char* prefix(Stage stage) {
        switch (stage) {
            case Stage::Read:
                return "Read error: ";
            case Stage::Decode:
                return "Decode error: ";
            case Stage::Encode:
                return "Encode error: ";
            case Stage::Write:
                return "Write error: ";
        }
        return "";
    }

    bool cancelled() const { return job_.cancel && job_.cancel->load(std::memory_order_relaxed); }

    // The file's result; nothing when the cancel flag stopped it before its encode began.
    std::optional<BatchFileResult> convert_guarded(size_t index) {
        const std::filesystem::path& input = job_.inputs[index];
        BatchFileResult r;
        Stage stage = Stage::Read;
        try {
            r.input_path = input;
            r.file_name = input.has_filename() ? utf8_lossy(input.filename().native()) : std::string();
            if (index < unwritable_.size() && unwritable_[index]) {
                stage = Stage::Write;
                fail(r, stage, *unwritable_[index]);
            } else if (!convert(index, r, stage)) {
                return std::nullopt;
            }
        } catch (...) {
            // Whatever a stage throws (an allocation that failed, above all) fails this file only.
            fail(r, stage, current_exception_text());
        }
        return r;
    }

    std::filesystem::path output_of(const std::filesystem::path& input) const {
        return output_path_for(input, job_.same_as_source, job_.add_suffix, job_.output_dir);
    }

    // Before the first file is read: a probe temporary in each distinct output folder, so that a
    // folder that cannot be written fails its files at once instead of after every decode and encode
    // (a full disk is still found at the write); and the files of the list, so that no output replaces
    // an input still waiting its turn.
    void prepare() {
        const size_t n = job_.inputs.size();
        std::map<std::filesystem::path, std::optional<std::string>> folders;  // comparable form: reason
        unwritable_.assign(n, std::nullopt);
        for (size_t i = 0; i < n; ++i) {
            const std::filesystem::path output = output_of(job_.inputs[i]);
            const std::filesystem::path folder = output.has_parent_path() ? output.parent_path() : ".";
            auto [at, fresh] = folders.try_emplace(comparable(folder));
            if (fresh) {
                if (Status probe = probe_folder_writable(folder); !probe) at->second = probe.error();
            }
            if (at->second) unwritable_[i] = strf("{}: {}", path_text(output), *at->second);
        }
        for (size_t i = 0; i < n; ++i) {
            if (std::optional<FileKey> key = file_key(job_.inputs[i])) waiting_[*key] = i;
        }
    }

    // Whether the file at `output` is an input after `index` in the list.
    bool is_waiting_input(const std::filesystem::path& output, size_t index) const {
        const std::optional<FileKey> key = file_key(output);
        if (!key) return false;
        const auto at = waiting_.find(*key);
        return at != waiting_.end() && at->second > index;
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

    // Converts the file into `r` (a failure too); false when the cancel flag stopped it before its
    // encode began.
    bool convert(size_t index, BatchFileResult& r, Stage& stage) {
        const std::filesystem::path& input = job_.inputs[index];
        Result<std::vector<uint8_t>> bytes = read_regular_file(input, kMaxBatchInputBytes, stop_);
        if (!bytes && bytes.stopped()) return false;
        if (!bytes) {
            fail(r, stage, bytes.error());
            return true;
        }
        r.original_size = bytes->size();

        stage = Stage::Decode;
        if (cancelled()) return false;
        Result<RgbImage> image = job_.codec.decode(ByteSpan(*bytes), stop_);
        if (!image && image.stopped()) return false;
        if (!image) {
            fail(r, stage, image.error());
            return true;
        }
        // A cancel that came as the decode ended still finds nothing begun.
        if (cancelled()) return false;
        bytes->clear();
        bytes->shrink_to_fit();

        tx_.send(batch_msg::Encoding{index, output_of(input)});
        stage = Stage::Encode;
        encode_and_write(index, *image, r, stage);
        return true;
    }

    // The encode, the write and the log record of the file at `index`, decoded to `image`.
    void encode_and_write(size_t index, RgbImage& image, BatchFileResult& r, Stage& stage) {
        const std::filesystem::path& input = job_.inputs[index];
        r.width = image.width;
        r.height = image.height;
        r.transparency_dropped = image.transparency_dropped;
        r.mode_text = describe_preset(job_.preset);
        const platform::MonotonicTime start = job_.monotonic_now();
        Result<EncodeResult> encoded =
            job_.codec.encode(image.pixels, image.width, image.height, job_.preset);
        r.elapsed_ms = elapsed_ms_between(start, job_.monotonic_now());
        if (!encoded) return fail(r, stage, encoded.error());
        image.pixels = Bytes();

        stage = Stage::Write;
        const std::filesystem::path output = output_of(input);
        if (same_file(output, input)) {
            return fail(r, stage, strf("the output {} is the source file itself", path_text(output)));
        }
        const std::filesystem::path key = comparable(output);
        if (const auto at = written_.find(key); at != written_.end()) {
            return fail(r, stage,
                        strf("{} was already written by {} in this batch", path_text(output), at->second));
        }
        if (is_waiting_input(output, index)) {
            return fail(r, stage, strf("{} is an input still waiting in this batch", path_text(output)));
        }
        if (Status s = write_file_atomic(output, encoded->data); !s) return fail(r, stage, s.error());
        written_.emplace(key, r.file_name);

        r.ok = true;
        r.output_path = absolute_or_same(output);
        r.compressed_size = encoded->data.size();
        r.ratio = r.compressed_size == 0
                      ? 0.0
                      : static_cast<double>(r.original_size) / static_cast<double>(r.compressed_size);
        log(r, encoded->method);
    }

    // Appends the converted file's record. A log line that cannot be made or written takes nothing
    // from the converted file; why it is missing goes with the file's result.
    void log(BatchFileResult& r, const EncodeMethod& method) {
        try {
            const CompressLogRecord record{r.file_name,
                                           r.width,
                                           r.height,
                                           r.original_size,
                                           r.compressed_size,
                                           r.mode_text,
                                           describe_method(method),
                                           r.elapsed_ms};
            Status s =
                append_compress_log(job_.log_path, record, job_.unix_now ? job_.unix_now() : unix_now());
            if (!s) r.log_error = s.error();
        } catch (...) {
            try {
                r.log_error = current_exception_text();
            } catch (...) {
                // Not even room for the reason: the file stays converted all the same.
            }
        }
    }

    const BatchJob& job_;
    const Sender<BatchMsg>& tx_;
    const StopTest stop_ = [this] { return cancelled(); };  // each decode's
    std::map<std::filesystem::path, std::string> written_;  // outputs written (comparable form): by whom
    std::vector<std::optional<std::string>> unwritable_;  // per input: its folder's write error
    std::map<FileKey, size_t> waiting_;                   // each input file: its last index in the list
};

}  // namespace

BatchCodec default_batch_codec() {
    return BatchCodec{
        .decode = [](ByteSpan bytes, const StopTest& stop) { return decode_rgb8(bytes, {}, stop); },
        .encode = [](ByteSpan rgb, uint32_t w, uint32_t h,
                     EncodePreset preset) { return encode_image(rgb, w, h, preset); },
    };
}

void run_batch(const BatchJob& job, const Sender<BatchMsg>& tx) {
    Worker(job, tx).run();
}

uint64_t elapsed_ms_between(platform::MonotonicTime start, platform::MonotonicTime end) {
    if (end <= start) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
    return static_cast<uint64_t>(ns / 1'000'000'000) * 1000 +
           static_cast<uint64_t>(ns % 1'000'000'000) / 1'000'000;
}

}  // namespace qpx::app
