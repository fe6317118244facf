// The viewer's loads stop: a decode of a file the user has left ends on the worker, stopped before its
// end, and the worker is then free for the next file; a viewer that goes while a decode runs stops it
// before joining the worker. The file decoded is as costly as a real 30000 × 30000 picture (2.7 GB of
// stripes to inflate), so a decode that was not stopped would be seen to have run to its end.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>

#include "app/fakes.h"
#include "app/latch.h"
#include "deflate.h"
#include "logic/viewer_state.h"
#include "stream_builders.h"
#include "viewer_fixtures.h"

namespace qpx::app {
namespace {

namespace fs = std::filesystem;

// A 30000 × 30000 striped stream of zero rows whose stripes share one zlib stream (the last, shorter
// one its own), padded to the payload that a picture of that size needs.
Bytes costly_striped_file() {
    constexpr uint32_t side = 30000, rows = 256;
    constexpr uint32_t stripes = (side + rows - 1) / rows, last_rows = side - (stripes - 1) * rows;
    const Bytes full = zlib_compress(Bytes(size_t(side) * 3 * rows, 0), 9).value();
    const Bytes last = zlib_compress(Bytes(size_t(side) * 3 * last_rows, 0), 9).value();
    const uint32_t data_at = 18 + 4 + 14 * stripes + 2;
    std::vector<StripeDirEntry> entries;
    for (uint32_t k = 0; k + 1 < stripes; ++k)
        entries.push_back({data_at, uint32_t(full.size()), k * rows, rows});
    entries.push_back(
        {uint32_t(data_at + full.size()), uint32_t(last.size()), (stripes - 1) * rows, uint16_t(last_rows)});
    Bytes data = test::cat(full, last);
    data.resize(uint64_t(side) * side * 3 / 1032 + 1, 0);  // what the payload bound asks of a file this size
    return test::striped_stream(side, side, entries, data);
}

// Starts real threads; `begun` and `ended` count the bodies that have begun and ended (open latches:
// they count and hold nobody). A load runs on a thread of its own, which ends once it has sent its
// outcome.
class CountingSpawner final : public platform::ThreadSpawner {
  public:
    CountingSpawner() {
        begun.open();
        ended.open();
    }
    Result<std::thread> spawn(std::function<void()> body, platform::ThreadRole) override {
        return std::thread([this, body = std::move(body)] {
            begun.hold();
            body();
            ended.hold();
        });
    }
    test::Latch begun, ended;
};

class ViewerLoadsStop : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(home.dir() / "pics");
        costly = home.dir() / "pics" / "a.qpx";
        test::write_bytes(costly, costly_striped_file());
        v->log = &log;
    }
    // Opens the costly file and waits until its preview is being decoded on the worker and its folder
    // has been listed (on a thread of its own, started beside the load's).
    void open_costly() {
        open_file(*v, costly);
        advance_viewer(*v, &threads, 0);
        ASSERT_TRUE(v->loads.running);
        ASSERT_TRUE(v->folder.running);
        ASSERT_TRUE(
            v->folder.running->wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(2)));
        threads.begun.wait_arrival(2);
        advance_viewer(*v, &threads, 0);  // takes the listing
        ASSERT_FALSE(v->folder.awaited);
    }
    test::TempHome home;
    fs::path costly;
    std::ostringstream log;
    CountingSpawner threads;
    std::shared_ptr<ViewerState> v = std::make_shared<ViewerState>();
};

TEST_F(ViewerLoadsStop, StepAwayStopsTheDecodeAndFreesTheWorkerForTheNextFile) {
    const fs::path next = home.dir() / "pics" / "b.qpx";
    test::write_bytes(next,
                      test::qpx_stream(test::make_solid(2100, 2000, 10, 200, 30)));  // on the worker too
    open_costly();

    step_image(*v, 1);  // → : b's preview waits for the worker
    threads.ended.wait_arrival(2);  // the listing's thread and the load's
    std::optional<LoadOutcome> left = v->loads.running->try_recv();
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->abandoned);
    ASSERT_FALSE(left->picture);
    EXPECT_TRUE(left->picture.stopped())
        << "the decode of the file left ran to its end: " << left->picture.error();
    v->loads.running.reset();  // taken here: the worker is free

    advance_viewer(*v, &threads, 0);  // b's preview starts, and the folder's listing again
    threads.ended.wait_arrival(4);
    advance_viewer(*v, &threads, 0);  // and is taken
    EXPECT_FALSE(v->loads.running);
    EXPECT_FALSE(v->loads.queued);
    EXPECT_EQ(threads.begun.arrivals(), 4);
    EXPECT_EQ(v->current_path, next);
    ASSERT_TRUE(v->preview) << v->info_text;
    EXPECT_EQ(v->preview->width, 2100u);
    EXPECT_FALSE(v->pending_error);  // a stop is no error
}

TEST_F(ViewerLoadsStop, AViewerThatGoesStopsItsDecode) {
    open_costly();
    Receiver<LoadOutcome> running = std::move(*v->loads.running);  // kept past the viewer
    v->loads.running.reset();
    v.reset();  // joins the worker
    std::optional<LoadOutcome> out = running.try_recv();
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->picture);
    EXPECT_TRUE(out->picture.stopped()) << "the viewer waited for the whole decode: " << out->picture.error();
}

}  // namespace
}  // namespace qpx::app
