// The viewer's loads on a worker thread, so the window keeps responding whatever a file makes them cost:
// every preview (with the reading of the file and its header probe) and every full-resolution decode.
// One load runs at a time, the newest request waits for it, and results of a file the user has left
// are dropped. A running load asks, as it goes, whether its file is still wanted, and stops when it is
// not (the file was left, or the viewer goes), so the worker is soon free again and quitting does not
// wait for it. Each job owns (or shares read-only) everything it reads; the worker touches no viewer
// state.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "image_files/memory_limits.h"
#include "image_files/pixel_buffers.h"
#include "logic/channel.h"
#include "logic/viewer_files.h"
#include "qpx/codec.h"
#include "qpx/result.h"

namespace qpx::app {

enum class LoadKind : uint8_t {
    Preview,  // the preview loader, within the pixel budget
    Full,     // the full-resolution decode
};

// Makes the reduced copy of a picture for its texture: texture_source_for, or a test's stand-in.
using TextureReducer = std::function<Result<std::optional<RgbaBuffer>>(
    ByteSpan rgba, uint32_t width, uint32_t height, uint32_t max_side, const StopTest& stop)>;

struct LoadJob {
    uint64_t generation = 0;  // the open file's decodes share one generation
    LoadKind kind = LoadKind::Preview;
    // The file the job reads first (a preview's job), when `bytes` are not given: its size, its bytes and
    // the size its header claims are handed back with the outcome.
    std::filesystem::path path;
    std::shared_ptr<const Bytes> bytes;  // the whole file, never written while shared
    MemoryBudget budget;                 // the memory the machine can spare, read when the job was made
    uint32_t max_texture_side = 0;       // 0: no reduced texture source is made
    TextureReducer reduce;               // makes it; texture_source_for when empty
};

struct LoadOutcome {
    uint64_t generation = 0;
    LoadKind kind = LoadKind::Preview;
    // What a job that read its file found: the size on disk (0 when it cannot be read), the whole file
    // (for the full resolution's job to share; null when it was not read) and the size its header
    // claims ((0, 0) when the header gives none).
    uint64_t file_size = 0;
    std::shared_ptr<const Bytes> bytes;
    ImageSize real_size;
    // The file could not be read; `picture` holds the reason. `missing`: because it does not exist.
    bool unreadable = false;
    bool missing = false;
    Result<RgbaBuffer> picture = Error{"not decoded"};
    // A reduced copy for the texture when the picture has a side above the largest texture.
    std::optional<RgbaBuffer> texture_source;
    std::string log;         // the lines the decode wrote, for the UI thread to pass on
    // The file was left before the load ended; nothing was kept. `picture` is then stopped_error() when
    // the load did not run to its end (it stopped, or never began), else Error{"abandoned"}.
    bool abandoned = false;
};

// Loads a job on the calling thread (the worker): reads its file when it has no bytes, probes the size
// the header claims, and decodes. A job whose generation is no longer `wanted` when it starts, while it
// reads or decodes (its stop test asks) or when it ends is abandoned: its buffers (the file's bytes
// included) are freed here and the outcome holds no picture. A failed allocation is the outcome's
// error, never an exception.
LoadOutcome run_load_job(const LoadJob& job, const std::atomic<uint64_t>& wanted);

// The picture reduced by a whole factor (box average) so that no side exceeds max_side; the picture
// itself fits already when nothing is returned. Error: "Out of memory: ..." when the copy cannot be made,
// stopped_error() when `stop` (asked before each row made) says true.
Result<std::optional<RgbaBuffer>> texture_source_for(ByteSpan rgba, uint32_t width, uint32_t height,
                                                     uint32_t max_side, const StopTest& stop = {});

// The worker of the viewer's loads and the request waiting for it. When it goes, it tells a running
// load that nothing is wanted any more, then joins the worker.
struct ViewerLoads {
    std::thread thread;                            // the worker of the last job started
    std::optional<Receiver<LoadOutcome>> running;  // the job on the worker, until its outcome arrives
    std::optional<LoadJob> queued;                 // the next job; a newer request replaces it
    std::optional<LoadKind> awaited;               // what the open file waits for from the worker
    std::shared_ptr<std::atomic<uint64_t>> wanted = std::make_shared<std::atomic<uint64_t>>(0);
    std::function<MemoryBudget()> read_budget = read_memory_budget;  // tests set a budget of their own

    ViewerLoads() = default;
    ViewerLoads(const ViewerLoads&) = delete;
    ViewerLoads& operator=(const ViewerLoads&) = delete;
    ~ViewerLoads();  // stops a running decode and joins its worker

    // Wants no decode any more: a running one stops at its next question, a queued one never starts.
    // Does not wait.
    void stop_all();
};

// Whether a running load needs a frame now: its outcome has come (the frame takes it and starts the
// queued job), or its turning mark, shown at `mark_step` in the last frame, is now at `step`. A running
// load asks for nothing else: the window draws only what moves, not every frame while the worker works.
bool load_frame_due(const ViewerLoads& loads, uint32_t mark_step, uint32_t step);

}  // namespace qpx::app
