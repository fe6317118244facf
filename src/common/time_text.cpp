// Wall-clock time helpers.
#include "common/time_text.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "qpx/strf.h"

namespace qpx::app {

// Supplies the current time as Unix seconds held at zero or above, and formats any such count as
// UTC or local text.
int64_t unix_now() {
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return std::max<int64_t>(s, 0);
}

std::string utc_time_of_day(int64_t unix_seconds) {
    // The remainder keeps its sign in C++, so adding a day handles times before 1970: -1 becomes
    // 86399, shown as 23:59:59.
    const int64_t day = ((unix_seconds % 86400) + 86400) % 86400;
    return strf("{:02}:{:02}:{:02}", day / 3600, (day / 60) % 60, day % 60);
}

std::string local_file_stamp(int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (!::localtime_r(&t, &parts) && !::gmtime_r(&t, &parts)) return std::to_string(unix_seconds);
    char text[32];
    const size_t n = std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &parts);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // plain number is used.
    return n == 0 ? std::to_string(unix_seconds) : std::string(text, n);
}

}  // namespace qpx::app
