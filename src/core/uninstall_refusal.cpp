#include "core/uninstall_refusal.h"

#include <fmt/format.h>

#include <string_view>

namespace korvale::core {
namespace {

std::string_view file_name(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `done` is what cannot be done to the install meanwhile: "uninstalled", "repaired".
std::optional<std::string> refusal(const RunningInstall& running, std::string_view done) {
    if (running.player_watcher) {
        return fmt::format("Korvale cannot be {} while a game started from it runs. Close the game and try again.",
                           done);
    }
    if (running.headless_launch || running.launch_under_way) {
        return fmt::format("Korvale cannot be {} while a launch is under way. Wait for it to finish and try again.",
                           done);
    }
    if (running.programs_below_root.empty()) return std::nullopt;
    const std::size_t others = running.programs_below_root.size() - 1;
    const std::string name(file_name(running.programs_below_root.front()));
    const std::string what = others == 0 ? name
                             : others == 1 ? fmt::format("{} and 1 other program", name)
                                           : fmt::format("{} and {} other programs", name, others);
    return fmt::format("Korvale cannot be {} while {} {} from its folder. Close {} and try again.", done, what,
                       others == 0 ? "runs" : "run", others == 0 ? "it" : "them");
}

}  // namespace

std::optional<std::string> uninstall_refusal(const RunningInstall& running) {
    return refusal(running, "uninstalled");
}

std::optional<std::string> repair_refusal(const RunningInstall& running) {
    return refusal(running, "repaired");
}

}  // namespace korvale::core
