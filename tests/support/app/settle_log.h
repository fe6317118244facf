// Waiting for the compression log's reads: they run on a worker, so a test that writes the log runs
// frames until the readers have taken what the worker found.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>

#include "logic/compress_log_reader.h"

namespace qpx::test {

// Runs `frame` (which polls the readers) until, after a frame, no reader has a read on the worker,
// waiting for each running read's outcome between two frames; after two minutes it gives up, so a
// stuck read fails the test rather than hanging it. Returns whether the reads settled.
inline bool settle_log(std::initializer_list<app::CompressLogReader*> readers,
                       const std::function<void()>& frame) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
        frame();
        bool reading = false;
        for (app::CompressLogReader* r : readers) {
            if (!r->reading()) continue;
            reading = true;
            if (!r->wait_until(deadline)) return false;
        }
        if (!reading) return true;
    }
}

// The same for one reader polled at `path`; returns its snapshot.
inline const app::LogSnapshot& settle_log(app::CompressLogReader& reader, const std::filesystem::path& path) {
    (void)settle_log({&reader}, [&] { (void)reader.poll(path); });
    return reader.snapshot();
}

}  // namespace qpx::test
