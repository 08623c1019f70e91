#pragma once
// Whether the uninstall or the repair must wait: what of the install is running, and the player's message when
// it is.

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {

// What runs of the install when the uninstall is asked for.
struct RunningInstall {
    bool player_watcher = false;    // a play-mode watcher holds its named mutex
    bool headless_launch = false;   // a headless launch holds its named mutex
    bool launch_under_way = false;  // some launch holds the launches' named mutex
    std::vector<std::string> programs_below_root{};  // full paths of other processes' images below the root
};

// None when nothing runs; otherwise the message that says what to close, naming the first program found.
std::optional<std::string> uninstall_refusal(const RunningInstall& running);
// The same for the repair: "Korvale cannot be repaired while ...".
std::optional<std::string> repair_refusal(const RunningInstall& running);

}  // namespace korvale::core
