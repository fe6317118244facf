// Running the encode entry's candidate coders and choosing the winner, one after another on the
// caller's thread or side by side on the worker pool: both give the same stream.
//
// The winner is the first candidate marked ends_search_when_short whose stream is shorter than 200
// bytes; otherwise the shortest stream, the earlier candidate's on equal length; "All paths failed"
// when no candidate gives one. A candidate is made of parts that can run apart (the filters of
// PaethPredict, the qualities of the DCT coder); its stream is its shortest part's, the earlier part's
// on equal length.
//
// Side by side, a part gets a budget: the longest stream that could still win, given the streams
// already made (shorter than any earlier stream, at most as long as any later one; an ending candidate
// always gets 199). A part may give nothing when its stream would exceed its budget, so a stream that
// is given up could never have been chosen. A part that runs out of memory is run again on the caller's
// thread once the others are done, so that running side by side never loses a stream that running in
// order would keep. Parts start while the memory that the parts of every encode in the process are
// expected to hold, with the streams that the encodes keep, stays within the starting encode's cap (an
// encode with nothing running may always start one part), so a large image runs fewer parts at once;
// and no more of one encode's parts start than the process has cores to run them. Waiting parts start
// by effort, the most costly first (then in list order), so that the longest work does not start last;
// the choice does not depend on that order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qpx/codec.h"

namespace qpx {

// Streams shorter than this end the search when their candidate is marked so (palette, sub-palette,
// SmoothGrad).
inline constexpr uint64_t kEarlyReturnSize = 200;

// One piece of a candidate's work. run(budget) gives the part's stream, or nothing when the coder gives
// none or the stream would be longer than `budget` bytes (it may also give the longer stream).
struct CandidatePart {
    std::function<std::optional<EncodeResult>(uint64_t budget)> run;
    uint64_t working_memory = 0;  // bytes the part holds besides its stream (an estimate)
    uint64_t longest_stream = 0;  // an upper bound on its stream's length, for the memory estimate
    std::string name;             // what the benchmark calls it
    uint8_t effort = 0;           // expected cost rank: higher starts first
};

struct Candidate {
    std::vector<CandidatePart> parts;
    bool ends_search_when_short = false;
    std::function<void(const EncodeResult&)> on_chosen;  // told the candidate's stream (a statistics line)
};

enum class Schedule {
    Parallel,    // parts side by side on the worker pool, with budgets
    Sequential,  // candidates in order on the caller's thread, parts in order, no budgets
};

// The streams of parts run in order (no budget), by part name, kept by a caller that encodes one image
// several times (the tests, under every preset and tuning): a part whose name is there is not run
// again. In order the part's stream is taken as it is; side by side, as the part would give it under
// its budget (nothing when longer). Names say what a part computes for its image (coder, level,
// quality).
using PartResults = std::map<std::string, std::optional<EncodeResult>>;

// Runs the list and returns the winner. Out of memory on the caller's thread throws std::bad_alloc.
// `memory_cap` bounds the expected memory of the process's parts in flight (side by side only);
// `known` (optional) supplies part results, and in order also keeps those of the parts it runs.
Result<EncodeResult> run_candidates(std::vector<Candidate> list, Schedule schedule, uint64_t memory_cap,
                                    PartResults* known = nullptr);

// The expected memory that every race in the process holds now (parts running and streams kept).
uint64_t memory_in_flight();

}  // namespace qpx
