#include "win/process_clock.h"

#include <windows.h>

#include <cstdint>

namespace korvale::win {
namespace {

std::int64_t ticks(const FILETIME& time) {
    return (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

std::chrono::milliseconds since_process_start() {
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return {};
    GetSystemTimePreciseAsFileTime(&now);
    // Both are wall-clock times in 100-nanosecond units; a clock set back in between reads as zero.
    const std::int64_t elapsed = ticks(now) - ticks(created);
    return std::chrono::milliseconds(elapsed > 0 ? elapsed / 10'000 : 0);
}

}  // namespace korvale::win
