// qpx_image_stops: how soon the decodes of image files end once they are told to stop.
//
//   qpx_image_stops [--runs N] [--paths LIST] FILE...
//
// Each file (PNG, JPEG, GIF, BMP, WebP or .qpx) is read by each path of LIST, a comma-separated list of
// converter (the batch's decode to RGB8), preview (the viewer's first picture) and full (the viewer's
// full resolution); default: all three. A path is run once without a stop test, which gives its time
// and its answer; once with a test that never says stop, which gives the questions it asks and the
// longest time between two of them (gap: from the start to the first question and from the last to
// the end included); then N times (default 3) with a stop that a second thread sets at a point spread
// over the plain time (from 10 % to 90 % of it): the longest time from that moment to the first
// question answered with it (seen), and the longest and median times to the decode's end (end: what
// the decode frees on its way out included, about 0.05 to 0.1 ms a MiB). What a path returns is freed
// after its clock is read. The viewer's paths get MemAvailable as their budget, as the viewer does; the
// converter's none.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image_files/full_decode.h"
#include "image_files/image_decoders.h"
#include "image_files/preview_loader.h"

namespace {

using namespace qpx;
using namespace qpx::app;
using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// A path's read of the file: its answer ("ok", "stopped" or the error text) and what it made, which the
// caller drops after reading the clock (freeing a large picture is no part of its decode).
struct Read {
    std::string answer;
    std::shared_ptr<void> made;
};
using Path = std::function<Read(const StopTest& stop)>;

template <class T>
Read read_of(Result<T> r) {
    if (r) return {"ok", std::make_shared<T>(std::move(*r))};
    return {r.stopped() ? "stopped" : r.error(), nullptr};
}

Path path_of(const std::string& name, const Bytes& file, const MemoryBudget& budget) {
    if (name == "converter")
        return [&file](const StopTest& stop) { return read_of(decode_rgb8(file, {}, stop)); };
    if (name == "preview")
        return [&file, budget](const StopTest& stop) {
            std::ostream no_log(nullptr);
            return read_of(load_preview_bytes(file, no_log, budget, stop));
        };
    if (name == "full")
        return [&file, budget](const StopTest& stop) {
            std::ostream no_log(nullptr);
            return read_of(decode_full_rgba(file, no_log, budget, stop));
        };
    return {};
}

// The times from a stop to the first question that says so, and to the decode's end (what the decode
// frees on its way out included).
struct StopTimes {
    double seen_ms = 0, end_ms = 0;
};

// Runs `path` with a stop set by another thread `after_ms` from the start (all 0 when the decode ended
// first).
StopTimes stop_times(const Path& path, double after_ms) {
    std::atomic<bool> stop{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Clock::time_point set_at{}, seen_at{};
    const Clock::time_point start = Clock::now();
    std::thread setter([&] {
        std::unique_lock lock(m);
        if (cv.wait_until(lock, start + std::chrono::microseconds(int64_t(after_ms * 1000)),
                          [&] { return done; }))
            return;
        set_at = Clock::now();
        stop.store(true);
    });
    Read read = path([&] {
        const bool now = stop.load();
        if (now && seen_at == Clock::time_point{}) seen_at = Clock::now();
        return now;
    });
    const Clock::time_point end = Clock::now();
    read.made.reset();
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    setter.join();
    if (!stop.load()) return {};
    return {seen_at == Clock::time_point{} ? ms_between(set_at, end) : ms_between(set_at, seen_at),
            ms_between(set_at, end)};
}

int usage() {
    std::fprintf(stderr, "usage: qpx_image_stops [--runs N] [--paths converter,preview,full] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::vector<std::string> paths = {"converter", "preview", "full"};
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--paths" && i + 1 < argc) {
            paths.clear();
            std::stringstream list(argv[++i]);
            for (std::string p; std::getline(list, p, ',');) paths.push_back(p);
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage();
    const MemoryBudget budget = read_memory_budget();

    std::printf("%-36s %-9s %10s %9s %9s %8s %8s %16s  %s\n", "file", "path", "bytes", "plain ms",
                "questions", "gap ms", "seen ms", "end ms max / med", "answer");
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const std::string& p : paths) {
            const Path path = path_of(p, file, budget);
            if (!path) return usage();
            Clock::time_point t0 = Clock::now();
            const std::string plain_answer = path({}).answer;
            const double plain_ms = ms_between(t0, Clock::now());

            std::vector<Clock::time_point> asked;
            t0 = Clock::now();
            Read read = path([&] {
                asked.push_back(Clock::now());
                return false;
            });
            asked.insert(asked.begin(), t0);
            asked.push_back(Clock::now());
            read.made.reset();
            double gap_ms = 0;
            for (size_t k = 1; k < asked.size(); ++k)
                gap_ms = std::max(gap_ms, ms_between(asked[k - 1], asked[k]));

            double seen_ms = 0;
            std::vector<double> ends;
            for (int r = 0; r < runs; ++r) {
                const double at = plain_ms * (0.1 + 0.8 * (runs == 1 ? 0.5 : double(r) / (runs - 1)));
                const StopTimes t = stop_times(path, at);
                seen_ms = std::max(seen_ms, t.seen_ms);
                ends.push_back(t.end_ms);
            }
            std::sort(ends.begin(), ends.end());
            std::printf("%-36s %-9s %10zu %9.1f %9zu %8.1f %8.1f %8.1f / %5.1f  %s\n",
                        std::filesystem::path(name).filename().string().c_str(), p.c_str(), file.size(),
                        plain_ms, asked.size() - 2, gap_ms, seen_ms, ends.back(), ends[ends.size() / 2],
                        plain_answer.c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
