#include "win/process_priority.h"

#include <fmt/format.h>

#include <windows.h>

#include "win/system_error.h"

namespace korvale::win {

core::Result<LoweredPriority> enter_background_mode() {
    if (SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN) != 0) return LoweredPriority{};
    std::string why = last_error().text();
    if (SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS) != 0) {
        return LoweredPriority{.mode = BackgroundMode::CpuOnly, .why_cpu_only = std::move(why)};
    }
    return std::unexpected(last_error().context(fmt::format("entering background mode ({}), then the idle class", why)));
}

}  // namespace korvale::win
