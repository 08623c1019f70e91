#pragma once
// The named mutexes that mark, for the processes of one logon, what of the launcher runs.

#include <cctype>
#include <string>
#include <string_view>

#include "core/client_kind.h"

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

// Held by whoever changes the install of this kind and year (its folder, partial file, marker and record):
// "Local\KorvaleInstall-player-2021", "Local\KorvaleInstall-studio-2021". Only letters and digits of the
// year are kept, so no text makes the name point into another namespace.
inline std::wstring install_lock_name(ClientKind kind, std::string_view client_year) {
    std::wstring name = kind == ClientKind::Studio ? L"Local\\KorvaleInstall-studio-" : L"Local\\KorvaleInstall-player-";
    for (const char c : client_year) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name += static_cast<wchar_t>(c);
    }
    return name;
}

}  // namespace korvale::core
