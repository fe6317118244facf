// Wall-clock time as the program writes it.
#pragma once

#include <cstdint>
#include <string>

namespace qpx::app {

// Seconds since 1970 (UTC), never negative.
int64_t unix_now();

// "HH:MM:SS" of a UTC time in seconds since 1970.
std::string utc_time_of_day(int64_t unix_seconds);

// The local date and time of a time in seconds since 1970 as "%Y%m%d_%H%M%S" (20260515_143005), for
// suggested file names; the UTC time when the local time cannot be determined.
std::string local_file_stamp(int64_t unix_seconds);

}  // namespace qpx::app
