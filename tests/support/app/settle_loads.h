// Waiting for the viewer's loads in tests of the logic layer: every load runs on a worker, so a test
// that opens a file, or steps to one, runs the frames' work until the file's preview or error has come.
#pragma once

#include <chrono>
#include <cstdint>

#include "logic/viewer_state.h"

namespace qpx::test {

// Runs the viewer's work of a frame (advance_viewer) until no load is requested, queued or on the
// worker and no listing of the folder is queued or on its worker, waiting for a worker's outcome between
// two runs; after two minutes it gives up, so a stuck worker fails the test rather than hanging it.
// Returns whether the loads settled.
inline bool settle_loads(app::ViewerState& v, platform::ThreadSpawner* threads, uint32_t max_texture_side = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        app::advance_viewer(v, threads, max_texture_side);
        if (!v.loads.running && !v.loads.queued && !v.full_requested && !v.folder.busy()) return true;
        // A queued or requested load starts in the next run; one on a worker is waited for.
        if (v.loads.running && !v.loads.running->wait_until(deadline)) return false;
        if (!v.loads.running && v.folder.running && !v.folder.running->wait_until(deadline)) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

}  // namespace qpx::test
