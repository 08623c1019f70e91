#include "app/repair.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/headless.h"
#include "app/pipeline.h"
#include "core/forward_progress.h"
#include "core/launcher_state.h"
#include "core/log.h"
#include "core/uninstall_refusal.h"
#include "installer/bundle_repair.h"
#include "installer/install_layout.h"
#include "installer/install_lock.h"
#include "installer/staged_update.h"
#include "setup/apps_entry.h"
#include "setup/running_install.h"
#include "ui/installer_window.h"
#include "win/message_box.h"
#include "win/text.h"

namespace korvale::app {
namespace {

constexpr std::string_view kCaption = "Repair Korvale";
constexpr std::chrono::seconds kInstallWaitLimit{600};

struct RepairResult {
    std::string line;
    bool whole = false;
};

// Every installed kind and year checked and mended in turn; the state carries the progress to the window.
RepairResult repair_installs(core::LauncherState& state) {
    auto& log = log::get(log::installer);
    core::ForwardProgress progress(state);
    installer::RepairCount total;
    std::vector<std::string> failures;
    // An update staged and cut off while it moved in is finished first: the build it leaves is the one to check.
    for (const auto& [kind, client_year] : installer::staged_updates()) {
        const std::string label = fmt::format("{} {}", core::display_name(kind), client_year);
        auto lock = installer::wait_for_install_lock(kind, client_year, kInstallWaitLimit, [](std::chrono::seconds) {});
        auto finished = lock ? installer::finish_staged_update(kind, client_year)
                             : core::Result<bool>(std::unexpected(std::move(lock.error())));
        if (!finished) {
            failures.push_back(fmt::format("{}: {}", label, finished.error().text()));
            log.error("repair failed: {}", failures.back());
        }
    }
    const auto builds = installer::installed_builds();
    for (std::size_t i = 0; i < builds.size(); ++i) {
        const auto& build = builds[i];
        const std::string label = fmt::format("{} {}", core::display_name(build.kind), build.client_year);
        const auto overall = [&](float value) {
            progress.show((static_cast<float>(i) + value) / static_cast<float>(builds.size()));
        };
        overall(0.0F);
        log.info("checking {} at {}", label, build.version);
        // A launch that starts meanwhile waits for the mended build rather than writing the same files.
        auto lock = installer::wait_for_install_lock(build.kind, build.client_year, kInstallWaitLimit,
                                                     [](std::chrono::seconds) {});
        if (!lock) {
            failures.push_back(fmt::format("{}: {}", label, lock.error().text()));
            log.error("repair failed: {}", failures.back());
            continue;
        }
        auto count = installer::repair_build(build, installer::RepairCheck::Contents, overall);
        if (!count) {
            failures.push_back(fmt::format("{}: {}", label, count.error().text()));
            log.error("repair failed: {}", failures.back());
            continue;
        }
        total.repaired += count->repaired;
        total.checked += count->checked;
    }
    state.set_progress(1.0F);
    register_shell_integration();
    if (total.repaired > 0) {
        if (auto refreshed = setup::refresh_apps_entry_size(); !refreshed) {
            log.warn("could not update the Apps & Features entry's size: {}", refreshed.error().text());
        }
    }

    if (!failures.empty()) {
        std::string why;
        for (const auto& failure : failures) why += (why.empty() ? "" : "; ") + failure;
        return {fmt::format("Korvale could not be repaired ({} of {} files repaired): {}", total.repaired,
                            total.checked, why),
                false};
    }
    return {total.repaired > 0 ? fmt::format("Korvale repaired {} of {} files", total.repaired, total.checked)
                               : fmt::format("Korvale is intact ({} files checked)", total.checked),
            true};
}

// The repair on a thread of its own while the progress window runs here. Closing the window ends the repair
// with the process, as it ends a launch: what a repair writes survives a cut anywhere, and the next launch
// mends the rest.
std::optional<RepairResult> repair_in_window() {
    auto state = std::make_shared<core::LauncherState>("Repairing Korvale ...", core::LaunchInputs{});
    state->set_status(core::LaunchPhase::Installing, "Repairing Korvale ...", 0.0F);
    auto result = std::make_shared<std::optional<RepairResult>>();
    std::thread worker;
    try {
        worker = std::thread([state, result] {
            try {
                *result = repair_installs(*state);
            } catch (const std::exception& e) {
                *result = RepairResult{fmt::format("Korvale could not be repaired: {}", e.what()), false};
            } catch (...) {
                *result = RepairResult{"Korvale could not be repaired", false};
            }
            state->mark_finished();
        });
    } catch (const std::system_error& e) {
        log::get(log::installer).warn("the repair runs without its window: starting its thread: {}", e.what());
        return repair_installs(*state);
    }
    const auto shown = ui::run_installer_window(kCaption, state);
    if (!shown) {
        log::get(log::installer).warn("repair window failed: {}; the repair goes on without it", shown.error().text());
    } else if (!state->snapshot().finished) {
        log::get(log::installer).info("the repair's window was closed before the repair ended");
        worker.detach();
        return std::nullopt;
    }
    worker.join();
    return *result;
}

}  // namespace

int run_repair(bool quiet, bool other_launch) {
    auto& log = log::get(log::installer);
    auto root = installer::install_root();
    if (!root) {
        log.error("repair refused: {}", root.error().text());
        if (!quiet) win::show_error_box(fmt::format("Korvale cannot be repaired: {}", root.error().text()), kCaption);
        return 1;
    }
    log.info("repair of Korvale in {}{}", win::narrow(root->native()), quiet ? " (quiet)" : "");
    core::RunningInstall running = setup::what_runs(*root);
    // The launches' mark is this process's own too.
    running.launch_under_way = other_launch;
    if (const auto refusal = core::repair_refusal(running)) {
        log.warn("repair refused: {}", *refusal);
        if (!quiet) win::show_error_box(*refusal, kCaption);
        return 1;
    }

    const bool windowed = !quiet && !runs_headless();
    std::optional<RepairResult> result;
    if (windowed) {
        result = repair_in_window();
        if (!result) return 1;
    } else {
        core::LauncherState state("", core::LaunchInputs{});
        result = repair_installs(state);
    }
    if (!result->whole) {
        log.error("{}", result->line);
        if (!quiet) win::show_error_box(result->line, kCaption);
        return 1;
    }
    log.info("{}", result->line);
    if (!quiet) win::show_info_box(result->line, kCaption);
    return 0;
}

}  // namespace korvale::app
