// The priority of test threads: the calling thread's nice value, and the reason a test of lowered
// workers cannot run where the suite itself runs at the lowest priority.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/threads.h"

namespace qpx::test {

// The nice value of the calling thread (Linux keeps one per thread).
inline int own_nice() {
    return ::getpriority(PRIO_PROCESS, id_t(::gettid()));
}

// Why a lowered worker cannot be told from one never lowered: the suite runs at the lowest priority
// (nice 19, as some runners run their jobs), below which no thread can go. Nothing otherwise. A test
// of the lowering skips with this reason rather than passing without having seen it.
inline std::optional<std::string> lowering_unseen() {
    const int nice = own_nice();
    if (nice < platform::kLowestNice) return std::nullopt;
    return "the suite runs at nice " + std::to_string(nice) +
           ", the lowest priority: no worker can run below it, so its lowering cannot be seen";
}

}  // namespace qpx::test
