#pragma once
// The named mutexes that mark, for the processes of one logon, what of the launcher runs.

#include <string_view>

namespace korvale::core {

// Held by a play-mode watcher while its client runs.
inline constexpr std::wstring_view player_running_lock = L"Local\\KorvalePlayerRunning";
// Held by a headless launch until it ends.
inline constexpr std::wstring_view headless_launch_lock = L"Local\\KorvaleHeadlessLauncher";

}  // namespace korvale::core
