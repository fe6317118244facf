// The candidate runner: in order on the caller's thread, or as a race of parts on the worker pool.
#include "candidate_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include "deflate.h"
#include "worker_pool.h"

namespace qpx {
namespace {

// The expected memory of every race's running parts and kept streams, against each starting part's cap.
std::atomic<uint64_t> g_in_flight{0};

// Adds `charge` to the process's total when it stays within `cap` (always when `force`).
bool reserve(uint64_t charge, uint64_t cap, bool force) {
    uint64_t now = g_in_flight.load(std::memory_order_relaxed);
    do {
        if (!force && (now > cap || charge > cap - now)) return false;
    } while (!g_in_flight.compare_exchange_weak(now, now + charge, std::memory_order_relaxed));
    return true;
}

void release(uint64_t charge) { g_in_flight.fetch_sub(charge, std::memory_order_relaxed); }

// True when `a` beats `b` in the choice: shorter, or as long and earlier.
bool beats(uint64_t a_size, size_t a_order, uint64_t b_size, size_t b_order) {
    return a_size < b_size || (a_size == b_size && a_order < b_order);
}

std::optional<EncodeResult> run_or_recall(CandidatePart& part, PartResults* known) {
    if (known == nullptr) return part.run(kNoBudget);
    if (auto it = known->find(part.name); it != known->end()) return it->second;
    auto r = part.run(kNoBudget);
    known->emplace(part.name, r);
    return r;
}

Result<EncodeResult> run_in_order(std::vector<Candidate>& list, PartResults* known) {
    std::optional<EncodeResult> best;
    for (Candidate& c : list) {
        std::optional<EncodeResult> mine;
        for (CandidatePart& part : c.parts) {
            auto r = run_or_recall(part, known);
            if (r && (!mine || r->compressed_size < mine->compressed_size)) mine = std::move(r);
        }
        if (!mine) continue;
        if (c.on_chosen) c.on_chosen(*mine);
        if (c.ends_search_when_short && mine->compressed_size < kEarlyReturnSize) return std::move(*mine);
        if (!best || mine->compressed_size < best->compressed_size) best = std::move(mine);
    }
    if (!best) return Error{"All paths failed"};
    return std::move(*best);
}

// One encode call's race. Parts are numbered in list order (candidate, then part): that order decides
// ties. Shared with the pool's tasks, which may outlive the call (they then find nothing to do).
class Race : public std::enable_shared_from_this<Race> {
public:
    Race(std::vector<Candidate> list, uint64_t memory_cap, const PartResults* known)
        : list_(std::move(list)), cap_(memory_cap), known_(known) {
        for (size_t c = 0; c < list_.size(); ++c) {
            for (size_t p = 0; p < list_[c].parts.size(); ++p) parts_.push_back({c, p});
            left_.push_back(list_[c].parts.size());
        }
        chosen_.resize(list_.size());
        chosen_part_.resize(list_.size(), 0);
        pending_ = parts_.size();
        order_.resize(parts_.size());
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        std::stable_sort(order_.begin(), order_.end(),
                         [this](size_t a, size_t b) { return part_of(a).effort > part_of(b).effort; });
        // The bookkeeping allocates nothing once the race runs, so a worker can never fail in it.
        made_.reserve(parts_.size());
        ready_.reserve(parts_.size());
        retry_.reserve(parts_.size());
    }

    Result<EncodeResult> run() {
        // However the race ends (a part run again may throw), the process's total keeps nothing of it:
        // the streams kept go to the caller or away.
        struct ReleaseHeld {
            Race& race;
            ~ReleaseHeld() {
                std::lock_guard lock(race.mutex_);
                release(race.held_);
                race.held_ = 0;
            }
        } release_held{*this};
        std::unique_lock lock(mutex_);
        for (size_t c = 0; c < list_.size(); ++c)
            if (left_[c] == 0) finish_candidate(c);
        post(admit());
        while (pending_ > 0) {
            if (next_ready_ < ready_.size()) {
                lock.unlock();
                run_one();
                lock.lock();
                continue;
            }
            wake_.wait(lock);
        }
        // Parts that ran out of memory beside others run again here, alone; a second failure is the
        // encode's.
        for (size_t i : retry_) {
            const uint64_t budget = budget_of(i);
            lock.unlock();
            auto r = run_part(i, budget);
            lock.lock();
            record(i, std::move(r));
            update_held();
        }
        if (early_) return std::move(*early_);
        if (!best_) return Error{"All paths failed"};
        return std::move(*best_);
    }

private:
    struct PartRef {
        size_t candidate, part;
        uint64_t charge = 0;  // memory counted while it runs
        bool started = false;
    };

    CandidatePart& part_of(size_t i) { return list_[parts_[i].candidate].parts[parts_[i].part]; }

    // Whether a part can no longer matter: a candidate before it ends the search.
    bool cancelled(size_t i) const { return stop_after_ && parts_[i].candidate > *stop_after_; }

    // The longest stream part i could win with, given the streams made so far.
    uint64_t budget_of(size_t i) const {
        uint64_t b = kNoBudget;
        for (const auto& [j, size] : made_)
            if (j != i) b = std::min(b, j < i ? size - 1 : size);
        if (list_[parts_[i].candidate].ends_search_when_short) b = std::max(b, kEarlyReturnSize - 1);
        return b;
    }

    // Starts every waiting part, the most costly first, whose expected memory fits beside what the
    // process holds (one always may while none of this race's runs); returns how many became ready.
    size_t admit() {
        size_t added = 0;
        // No more parts than threads that can run them: a part that only waits would hold its charge
        // against the cap, and parts later in the order would start before it.
        if (admitted_ >= max_admitted_) return 0;
        for (; next_waiting_ < order_.size() && parts_[order_[next_waiting_]].started; ++next_waiting_) {
        }
        for (size_t k = next_waiting_; k < order_.size(); ++k) {
            const size_t i = order_[k];
            PartRef& ref = parts_[i];
            if (ref.started) continue;
            if (cancelled(i)) {
                ref.started = true;
                --pending_;
                if (--left_[ref.candidate] == 0) finish_candidate(ref.candidate);
                continue;
            }
            const CandidatePart& part = part_of(i);
            // Its input and its stream, and the copy of the stream that it hands back. A running part's
            // own state (tables, row buffers: under 0.5 MiB) is left out: charged to every admitted
            // part, waiting ones included, it kept costly parts of small images from starting early
            // and the encode ended on them alone.
            const uint64_t stream = std::min(part.longest_stream, budget_of(i));
            const uint64_t charge = std::max(part.working_memory + stream, 2 * stream);
            if (!reserve(charge, cap_, running_ == 0)) continue;
            ref.started = true;
            ref.charge = charge;
            running_ += charge;
            ready_.push_back(i);
            ++added;
            if (++admitted_ == max_admitted_) break;
        }
        return added;
    }

    // Brings the process's total up to date with the streams this race keeps (under the lock).
    void update_held() {
        uint64_t held = 0;
        for (const auto& c : chosen_)
            if (c) held += c->data.capacity();
        if (early_) held += early_->data.capacity();
        if (best_) held += best_->data.capacity();
        if (held > held_) g_in_flight.fetch_add(held - held_, std::memory_order_relaxed);
        else release(held_ - held);
        held_ = held;
    }

    // One pool task per ready part; a part the pool refuses (or that cannot be queued) is left to the
    // caller's thread, which runs ready parts itself while it waits.
    void post(size_t count) noexcept {
        try {
            for (size_t k = 0; k < count; ++k)
                if (!WorkerPool::shared().post([self = shared_from_this()] { self->run_one(); })) break;
        } catch (...) {
        }
    }

    // Runs the first ready part, if any (on a worker or on the caller's thread).
    void run_one() {
        size_t i;
        uint64_t budget;
        bool skip;
        {
            std::lock_guard lock(mutex_);
            if (next_ready_ == ready_.size()) return;
            i = ready_[next_ready_++];
            skip = cancelled(i);
            budget = budget_of(i);
        }
        std::optional<EncodeResult> r;
        bool out_of_memory = false;
        try {
            if (!skip) r = run_part(i, budget);
        } catch (const std::bad_alloc&) {
            out_of_memory = true;
        } catch (const std::length_error&) {
            out_of_memory = true;
        } catch (...) {
            // A coder's fault is its candidate's failure, as in order; the race must still end.
        }
        size_t added;
        {
            std::lock_guard lock(mutex_);
            running_ -= parts_[i].charge;
            release(parts_[i].charge);
            --admitted_;
            if (out_of_memory) {
                retry_.push_back(i);
                --pending_;
            } else {
                record(i, std::move(r));
            }
            added = admit();
            update_held();
        }
        wake_.notify_all();
        post(added);
    }

    // Part i's stream under `budget`: the known one when there is one (read only here, so several
    // threads may look at once).
    std::optional<EncodeResult> run_part(size_t i, uint64_t budget) {
        CandidatePart& part = part_of(i);
        if (known_ != nullptr)
            if (auto it = known_->find(part.name); it != known_->end()) {
                if (!it->second || it->second->compressed_size > budget) return std::nullopt;
                return it->second;
            }
        return part.run(budget);
    }

    // Takes part i's result (under the lock).
    void record(size_t i, std::optional<EncodeResult> r) {
        const size_t c = parts_[i].candidate;
        if (r) {
            const uint64_t size = r->compressed_size;
            made_.emplace_back(i, size);
            // An ending candidate's stream is at most this part's: nothing after it can matter.
            if (list_[c].ends_search_when_short && size < kEarlyReturnSize && (!stop_after_ || c < *stop_after_))
                stop_after_ = c;
            if (!chosen_[c] || beats(size, i, chosen_[c]->compressed_size, chosen_part_[c])) {
                chosen_[c] = std::move(r);
                chosen_part_[c] = i;
            }
        }
        if (std::find(retry_.begin(), retry_.end(), i) == retry_.end()) --pending_;
        if (--left_[c] == 0) finish_candidate(c);
    }

    // A candidate whose parts are all done offers its stream to the choice.
    void finish_candidate(size_t c) {
        std::optional<EncodeResult>& mine = chosen_[c];
        if (!mine) return;
        if (list_[c].on_chosen) {
            try {
                list_[c].on_chosen(*mine);
            } catch (...) {
                // A statistics line that cannot be written changes nothing.
            }
        }
        if (list_[c].ends_search_when_short && mine->compressed_size < kEarlyReturnSize) {
            if (!early_ || c < early_candidate_) {
                early_ = std::move(mine);
                early_candidate_ = c;
            }
        } else if (!best_ || beats(mine->compressed_size, c, best_->compressed_size, best_candidate_)) {
            best_ = std::move(mine);
            best_candidate_ = c;
        }
        mine.reset();
    }

    std::vector<Candidate> list_;
    const uint64_t cap_;
    const PartResults* known_;
    std::vector<PartRef> parts_;
    std::vector<size_t> left_;                         // parts of each candidate not yet done
    std::vector<std::optional<EncodeResult>> chosen_;  // each candidate's shortest part so far
    std::vector<size_t> chosen_part_;
    std::vector<std::pair<size_t, uint64_t>> made_;    // (part, length) of every stream made
    std::optional<size_t> stop_after_;
    std::optional<EncodeResult> early_, best_;
    size_t early_candidate_ = 0, best_candidate_ = 0;
    std::vector<size_t> ready_;  // parts admitted, in order; those from next_ready_ on wait for a thread
    size_t next_ready_ = 0;
    std::vector<size_t> retry_;
    std::vector<size_t> order_;  // the parts by effort, most costly first, then in list order
    size_t pending_ = 0;         // parts neither done nor set aside for a retry
    size_t next_waiting_ = 0;    // no part before order_[next_waiting_] waits
    uint64_t running_ = 0;       // expected memory of this race's running parts
    size_t admitted_ = 0;        // parts started and not yet done
    // The threads that run parts: the pool's and the caller's.
    const size_t max_admitted_ = std::max<size_t>(available_cores(), 1);
    uint64_t held_ = 0;          // bytes of the streams this race keeps, counted in the process's total
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace

uint64_t memory_in_flight() { return g_in_flight.load(std::memory_order_relaxed); }

Result<EncodeResult> run_candidates(std::vector<Candidate> list, Schedule schedule, uint64_t memory_cap,
                                    PartResults* known) {
    if (schedule == Schedule::Sequential) return run_in_order(list, known);
    return std::make_shared<Race>(std::move(list), memory_cap, known)->run();
}

}  // namespace qpx
