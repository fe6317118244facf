// Wall-clock time as the program writes it.
#pragma once

#include <cstdint>
#include <string>

namespace qpx::app {

// Seconds since 1970 (UTC), never negative.
int64_t unix_now();

// "HH:MM:SS" of a UTC time in seconds since 1970.
std::string utc_time_of_day(int64_t unix_seconds);

}  // namespace qpx::app
