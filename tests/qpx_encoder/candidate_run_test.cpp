// The candidate runner: the race on the worker pool chooses what running in order chooses, whatever
// the parts' lengths and ties, candidates that end the search, parts that give nothing or stop at their
// budget; a part out of memory runs again; several callers share the pool; its threads run the
// application's setup; a forked child still encodes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "candidate_run.h"
#include "framing.h"
#include "lib.h"
#include "sanitizers.h"
#include "test_images.h"
#include "worker_pool.h"

namespace qpx {
namespace {

// A part whose stream is `size` bytes naming its candidate and part, or none when size is 0. With
// `stops` it gives nothing when its stream would exceed the budget, as the coders may.
CandidatePart fake_part(uint8_t candidate, uint8_t part, uint64_t size, bool stops) {
    return {[=](uint64_t budget) -> std::optional<EncodeResult> {
                if (size == 0 || (stops && size > budget)) return std::nullopt;
                Bytes s(size, 0);
                s[0] = candidate;
                s[1] = part;
                return make_encode_result(std::move(s), method::RawZlib{}, 1000);
            },
            size, size, "", 0};
}

std::string outcome(const Result<EncodeResult>& r) {
    return r ? std::to_string(r->data[0]) + "." + std::to_string(r->data[1]) + ":" + std::to_string(r->data.size())
             : r.error();
}

// A list of candidates drawn from `seed`: lengths from a narrow range around the ending size make ties
// and early ends common; some parts give nothing, some stop at their budget, some candidates have none.
std::vector<Candidate> random_list(uint64_t seed) {
    test::Rng rng(seed);
    std::vector<Candidate> list;
    const uint32_t candidates = 1 + rng.below(7);
    for (uint32_t c = 0; c < candidates; ++c) {
        Candidate cand;
        cand.ends_search_when_short = c < 3 && rng.below(2) == 0;
        const uint32_t parts = rng.below(4);
        for (uint32_t p = 0; p < parts; ++p) {
            const uint64_t size = rng.below(5) == 0 ? 0 : 180 + rng.below(40);
            cand.parts.push_back(fake_part(uint8_t(c), uint8_t(p), size, rng.below(2) == 0));
        }
        list.push_back(std::move(cand));
    }
    return list;
}

TEST(CandidateRun, RaceChoosesWhatOrderChooses) {
    for (uint64_t seed = 0; seed < 400; ++seed) {
        const uint64_t cap = seed % 3 == 0 ? 300 : UINT64_MAX;  // sometimes one part at a time
        const auto in_order = run_candidates(random_list(seed), Schedule::Sequential, cap);
        const auto raced = run_candidates(random_list(seed), Schedule::Parallel, cap);
        ASSERT_EQ(outcome(raced), outcome(in_order)) << "seed " << seed;
    }
}

TEST(CandidateRun, EachChosenStreamIsReportedOnce) {
    std::atomic<int> told{0};
    std::vector<Candidate> list;
    for (uint8_t c = 0; c < 4; ++c) {
        Candidate cand{{fake_part(c, 0, 300 + c, false), fake_part(c, 1, 290 + c, false)}, false, {}};
        cand.on_chosen = [&told](const EncodeResult& r) {
            EXPECT_EQ(r.data[1], 1);  // the shorter part
            ++told;
        };
        list.push_back(std::move(cand));
    }
    EXPECT_EQ(outcome(run_candidates(std::move(list), Schedule::Parallel, UINT64_MAX)), "0.1:290");
    EXPECT_EQ(told, 4);
}

TEST(CandidateRun, PartOutOfMemoryRunsAgainAlone) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    CandidatePart flaky{[calls](uint64_t) -> std::optional<EncodeResult> {
                            if (calls->fetch_add(1) == 0) throw std::bad_alloc();
                            return make_encode_result(Bytes(150, 7), method::RawZlib{}, 1000);
                        },
                        0, 150, "", 0};
    std::vector<Candidate> list;
    list.push_back(Candidate{{fake_part(0, 0, 400, true)}, false, {}});
    list.push_back(Candidate{{flaky}, false, {}});
    auto r = run_candidates(std::move(list), Schedule::Parallel, UINT64_MAX);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data.size(), 150u);
    EXPECT_EQ(*calls, 2);

    // A part that fails again alone fails the encode, as in order.
    CandidatePart hopeless{[](uint64_t) -> std::optional<EncodeResult> { throw std::bad_alloc(); }, 0, 1, "", 0};
    std::vector<Candidate> again;
    again.push_back(Candidate{{fake_part(0, 0, 400, true)}, false, {}});
    again.push_back(Candidate{{hopeless}, false, {}});
    EXPECT_THROW((void)run_candidates(std::move(again), Schedule::Parallel, UINT64_MAX), std::bad_alloc);
}

TEST(CandidateRun, CostlyPartsStartFirstAndNothingStaysCounted) {
    // A cap that no part fits: one part at a time, so the order in which they start shows.
    auto started = std::make_shared<std::vector<int>>();
    auto logged = [started](int id, uint64_t size, uint8_t effort) {
        CandidatePart p = fake_part(uint8_t(id), 0, size, false);
        auto run = p.run;
        p.run = [started, id, run](uint64_t budget) {
            started->push_back(id);  // one part at a time: no lock needed
            return run(budget);
        };
        p.effort = effort;
        return p;
    };
    std::vector<Candidate> list;
    const uint8_t effort[] = {0, 2, 1, 2, 0};
    for (int c = 0; c < 5; ++c) list.push_back(Candidate{{logged(c, 300 - c, effort[c])}, false, {}});
    EXPECT_EQ(outcome(run_candidates(std::move(list), Schedule::Parallel, 0)), "4.0:296");
    EXPECT_EQ(*started, (std::vector<int>{1, 3, 2, 0, 4}));
    EXPECT_EQ(memory_in_flight(), 0u);
}

TEST(CandidateRun, OnlyPartsThatCanRunAreCountedAgainstTheCap) {
    // Four parts per core and a cap that fits them all: parts waiting for a thread must not be counted,
    // or they would hold back the parts of other encodes (and the later parts of this one).
    constexpr uint64_t kHeld = 1 << 20;
    const uint64_t cores = available_cores();
    auto most = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<Candidate> list;
    for (uint64_t c = 0; c < 4 * cores; ++c) {
        CandidatePart p = fake_part(uint8_t(c), 0, 300 + c, false);
        auto run = p.run;
        p.run = [most, run](uint64_t budget) {
            const uint64_t now = memory_in_flight();
            for (uint64_t seen = most->load(); now > seen && !most->compare_exchange_weak(seen, now);) {
            }
            return run(budget);
        };
        p.working_memory = kHeld;
        list.push_back(Candidate{{std::move(p)}, false, {}});
    }
    EXPECT_EQ(outcome(run_candidates(std::move(list), Schedule::Parallel, UINT64_MAX / 2)), "0.0:300");
    // Each running part is counted with its stream; the streams kept are a few hundred bytes each.
    EXPECT_GE(most->load(), kHeld);
    EXPECT_LT(most->load(), (cores + 1) * kHeld);
    EXPECT_EQ(memory_in_flight(), 0u);
}

// Images of several kinds that the small class codes with every coder.
std::vector<test::TestImage> mixed_images() {
    return {test::make_photo_like(211, 97, 1), test::make_screen_like(180, 120, 2), test::make_few_colors(90, 70, 40, 3),
            test::make_tiled_colors(120, 64, 4, 4), test::make_soft_grey(101, 83, 3)};
}

TEST(ParallelEncode, SeveralCallersAtOnce) {
    const auto images = mixed_images();
    std::vector<Bytes> expected;
    for (const auto& img : images)
        expected.push_back(
            encode_image_tuned(img.pixels, img.width, img.height, EncodePreset::balanced(), {}, Schedule::Sequential)->data);
    std::vector<std::thread> callers;
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&, t] {
            for (size_t k = 0; k < images.size(); ++k) {
                const auto& img = images[(k + t) % images.size()];
                auto r = encode_image(img.pixels, img.width, img.height, EncodePreset::balanced());
                if (r && r->data == expected[(k + t) % images.size()]) ++same;
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(same, int(4 * images.size()));
    // Every encode gave back what it counted against the process's cap.
    EXPECT_EQ(memory_in_flight(), 0u);
}

// How often the pool's setup ran on this thread.
thread_local int t_setups = 0;
void count_setup() { ++t_setups; }

// Posts `n` tasks to the pool and waits for them: for each, its thread's setup count when it ran;
// nothing when the pool has no threads. No task runs on the caller's thread.
std::optional<std::vector<int>> setups_seen_by_tasks(int n) {
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<int> seen;
    int posted = 0;
    for (; posted < n; ++posted) {
        const bool taken = WorkerPool::shared().post([&] {
            EXPECT_NE(std::this_thread::get_id(), caller);
            std::lock_guard lock(mutex);
            seen.push_back(t_setups);
            ended.notify_one();
        });
        if (!taken) break;
    }
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return seen.size() == size_t(posted); });
    if (posted < n) return std::nullopt;
    return seen;
}

// The application has the pool's threads lower their priority through the setup: each thread runs it
// once before the next task it takes, threads that were already waiting included, and not again.
TEST(ParallelEncode, PoolThreadsRunTheSetupOnceBeforeTheirNextTask) {
    if (!setups_seen_by_tasks(16)) GTEST_SKIP() << "the pool has no threads";  // now they wait
    set_pool_thread_setup(count_setup);
    const std::optional<std::vector<int>> first = setups_seen_by_tasks(64);
    const std::optional<std::vector<int>> later = setups_seen_by_tasks(64);
    set_pool_thread_setup(nullptr);
    ASSERT_TRUE(first && later);
    for (const std::vector<int>* seen : {&*first, &*later})
        for (int count : *seen) EXPECT_EQ(count, 1);
}

TEST(ParallelEncode, ForkedChildEncodesOnItsOwnThread) {
#ifdef QPX_UNDER_ASAN
    // The sanitizers' allocator may be locked by a worker at the fork and stay locked in the child.
    GTEST_SKIP() << "fork of a threaded process under the sanitizers";
#endif
    const test::TestImage img = test::make_photo_like(150, 90, 5);
    const Bytes expected = encode_image(img.pixels, img.width, img.height, EncodePreset::max())->data;  // pool running
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent's worker threads do not exist here: the encode must still finish, and alike.
        auto r = encode_image(img.pixels, img.width, img.height, EncodePreset::max());
        _exit(r && r->data == expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qpx
