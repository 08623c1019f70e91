#include "win/process_priority.h"

#include <windows.h>

#include "win/system_error.h"

namespace korvale::win {

core::Result<void> enter_background_mode() {
    if (SetPriorityClass(GetCurrentProcess(), PROCESS_MODE_BACKGROUND_BEGIN) == 0) {
        return std::unexpected(last_error().context("entering background mode"));
    }
    return {};
}

}  // namespace korvale::win
