#pragma once
// The named mutexes that mark, for the processes of one logon, what of the launcher runs.

#include <string_view>

namespace korvale::core {

// Held by a play-mode watcher while its client runs.
inline constexpr std::wstring_view player_running_lock = L"Local\\KorvalePlayerRunning";
// Held by a headless launch until it ends.
inline constexpr std::wstring_view headless_launch_lock = L"Local\\KorvaleHeadlessLauncher";
// Opened by every launch (a link, a place file, --install, a launcher run from anywhere) for its whole run,
// so that the uninstall sees the launches that hold no other lock.
inline constexpr std::wstring_view launch_lock = L"Local\\KorvaleLaunchUnderWay";
// Made by the uninstall before its checks and held until its finishing copy ends; a launch that finds it
// refuses at once and touches nothing.
inline constexpr std::wstring_view uninstall_lock = L"Local\\KorvaleUninstall";

}  // namespace korvale::core
