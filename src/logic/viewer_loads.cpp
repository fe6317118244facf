// The viewer's decode jobs and the reduced texture source.
#include "logic/viewer_loads.h"

#include <algorithm>
#include <limits>
#include <new>
#include <sstream>
#include <system_error>

#include "common/file_io.h"
#include "image_files/full_decode.h"
#include "image_files/preview_loader.h"
#include "logic/worker.h"
#include "qpx/stop_poll.h"

namespace qpx::app {

namespace {

// The outcome of a job whose file was left: nothing kept, its buffers freed on this thread.
LoadOutcome abandoned(LoadOutcome out, Error why) {
    // Replacing the picture releases its pixels, and the two resets drop this job's hold on the
    // file bytes and the texture copy. The generation and kind stay, so the receiver can still
    // tell which job ended.
    out.picture = std::move(why);
    out.bytes.reset();
    out.texture_source.reset();
    out.abandoned = true;
    return out;
}

}  // namespace

LoadOutcome run_load_job(const LoadJob& job, const std::atomic<uint64_t>& wanted) {
    LoadOutcome out;
    out.generation = job.generation;
    out.kind = job.kind;
    // Relaxed order is enough, as only the number itself matters and no other data is read on the
    // strength of it.
    const StopTest stop = [&] { return wanted.load(std::memory_order_relaxed) != job.generation; };
    // Skips the file read and the decode altogether when the file was left before the worker got
    // to this job.
    if (stop()) return abandoned(std::move(out), stopped_error());
    std::shared_ptr<const Bytes> bytes = job.bytes;
    try {
        if (!bytes) {
            // `ec` outlives the size query: if the read fails too, it tells a missing file from
            // one that exists but cannot be read.
            std::error_code ec;
            const uintmax_t size = std::filesystem::file_size(job.path, ec);
            out.file_size = ec ? 0 : size;
            Result<Bytes> read = read_regular_file(job.path, std::numeric_limits<uint64_t>::max(), stop);
            // Tested before the general failure below, so that a stopped read is not reported as
            // an unreadable file.
            if (!read && read.stopped()) return abandoned(std::move(out), stopped_error());
            if (!read) {
                out.picture = read.err();
                out.unreadable = true;
                out.missing = ec == std::errc::no_such_file_or_directory;
                return out;
            }
            bytes = std::make_shared<const Bytes>(std::move(*read));
            // Handed back even if the decode below fails, unless the job is abandoned, so a later
            // job can share the bytes without reading the file again.
            out.bytes = bytes;
            if (std::optional<ImageSize> size = probe_real_size(*bytes)) out.real_size = *size;
        }
        std::ostringstream log;
        out.picture = job.kind == LoadKind::Preview ? load_preview_bytes(*bytes, log, job.budget, stop)
                                                    : decode_full_rgba(*bytes, log, job.budget, stop);
        out.log = log.str();
    } catch (const std::bad_alloc&) {
        out.picture = Error{"Out of memory"};
    }
    // Here the decode itself was cut short. The next test catches a file left when the decode had
    // already ended, with a picture or an ordinary error, and marks it with a different error.
    if (!out.picture && out.picture.stopped()) return abandoned(std::move(out), stopped_error());
    if (stop()) return abandoned(std::move(out), Error{"abandoned"});
    if (out.picture && job.max_texture_side > 0) {
        const RgbaBuffer& p = *out.picture;
        auto source = job.reduce
                          ? job.reduce(p.pixels, p.width, p.height, job.max_texture_side, stop)
                          : texture_source_for(p.pixels, p.width, p.height, job.max_texture_side, stop);
        if (!source && source.stopped()) return abandoned(std::move(out), stopped_error());
        if (!source) {
            // A picture that needs a smaller copy but cannot get one counts as a failed load: the
            // error takes the place of the decoded pixels. `p` refers to those pixels and must not
            // be used after this.
            out.picture = source.err();
        } else {
            out.texture_source = std::move(*source);
        }
    }
    return out;
}

Result<std::optional<RgbaBuffer>> texture_source_for(ByteSpan rgba, uint32_t width, uint32_t height,
                                                     uint32_t max_side, const StopTest& stop) {
    if (max_side == 0 || (width <= max_side && height <= max_side)) return std::optional<RgbaBuffer>{};
    // The smallest whole factor that brings the longer side within max_side: ⌈side / k⌉ ≤ max_side.
    const uint64_t k = (uint64_t{std::max(width, height)} + max_side - 1) / max_side;
    // Both sides round up, so a partial block at the right or bottom edge still gets a pixel. For
    // 10000 x 3000 and a limit of 4096, k is 14095 / 4096 = 3, and the copy is 3334 x 1000.
    const auto ow = static_cast<uint32_t>((width + k - 1) / k),
               oh = static_cast<uint32_t>((height + k - 1) / k);
    StopPoll poll(stop);
    auto pixels = allocate_pixels(uint64_t{ow} * oh * 4, ow, oh, &poll);
    if (!pixels) return pixels.err();
    RgbaBuffer out{std::move(*pixels), ow, oh};
    // One running total per channel for each pixel of an output row. Going through the source row
    // by row reads memory in order and needs only this one row of totals.
    std::vector<uint64_t> sums(size_t{ow} * 4);
    for (uint32_t oy = 0; oy < oh; ++oy) {
        // A row of the copy reads k rows of the picture: asked before each, as the copy is slow per byte.
        if (poll.now()) return stopped_error();
        // The totals are reused, so they must be cleared or the rows above would bleed into this
        // one.
        std::fill(sums.begin(), sums.end(), 0);
        const uint64_t y0 = oy * k, y1 = std::min<uint64_t>(height, y0 + k);
        for (uint64_t y = y0; y < y1; ++y) {
            const uint8_t* row = rgba.data() + size_t(y) * width * 4;
            for (uint32_t x = 0; x < width; ++x) {
                uint64_t* s = &sums[size_t(x / k) * 4];
                const uint8_t* p = row + size_t{x} * 4;
                s[0] += p[0], s[1] += p[1], s[2] += p[2], s[3] += p[3];
            }
        }
        uint8_t* o = out.pixels.data() + size_t{oy} * ow * 4;
        for (uint32_t ox = 0; ox < ow; ++ox) {
            const uint64_t x0 = ox * k, x1 = std::min<uint64_t>(width, x0 + k);
            // Counts the pixels really in the block, which is smaller at the edges. In the 10000 x
            // 3000 example the last column covers only x = 9999, so n is 1 * 3 = 3, not 9.
            const uint64_t n = (x1 - x0) * (y1 - y0);
            // Adding n / 2 rounds to the nearest value: with n = 9, a total of 1004 gives 1008 / 9
            // = 112, where plain division gives 111. A total is at most 255 * n, so the result
            // fits a byte.
            for (int c = 0; c < 4; ++c)
                o[size_t{ox} * 4 + c] = static_cast<uint8_t>((sums[size_t{ox} * 4 + c] + n / 2) / n);
        }
    }
    return std::optional<RgbaBuffer>{std::move(out)};
}

bool load_frame_due(const ViewerLoads& loads, uint32_t mark_step, uint32_t step) {
    // With nothing on the worker the answer is false, even if a job is queued.
    return loads.running && (loads.running->has_waiting() || mark_step != step);
}

void ViewerLoads::stop_all() {
    // No generation is this one: a running decode stops at its next question.
    wanted->store(UINT64_MAX);
    // `running` is left alone, so the outcome of the stopped job can still arrive and be taken.
    queued.reset();
}

ViewerLoads::~ViewerLoads() {
    // Comes before the join, which would otherwise last until the running decode had finished.
    stop_all();
    running.reset();
    join_worker(thread);
}

}  // namespace qpx::app
