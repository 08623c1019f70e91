#pragma once
// Running this process behind whatever the player does.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace korvale::win {

enum class BackgroundMode : std::uint8_t {
    Full,     // CPU, I/O and memory priority lowered
    CpuOnly,  // the system has no background mode: the idle priority class instead
};

struct LoweredPriority {
    BackgroundMode mode = BackgroundMode::Full;
    std::string why_cpu_only;  // the background mode's failure, for CpuOnly
};
// Lowers this process's priority for the rest of its run: its background mode where the system has one,
// otherwise its CPU priority alone.
core::Result<LoweredPriority> enter_background_mode();

}  // namespace korvale::win
