#include "app/repair.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/pipeline.h"
#include "core/log.h"
#include "core/uninstall_refusal.h"
#include "installer/bundle_repair.h"
#include "installer/install_layout.h"
#include "installer/install_lock.h"
#include "setup/apps_entry.h"
#include "setup/running_install.h"
#include "win/message_box.h"
#include "win/text.h"

namespace korvale::app {
namespace {

constexpr std::string_view kCaption = "Repair Korvale";
constexpr std::chrono::seconds kInstallWaitLimit{600};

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

    installer::RepairCount total;
    std::vector<std::string> failures;
    for (const auto& build : installer::installed_builds()) {
        const std::string label = fmt::format("{} {}", core::display_name(build.kind), build.client_year);
        log.info("checking {} at {}", label, build.version);
        // A launch that starts meanwhile waits for the mended build rather than writing the same files.
        auto lock = installer::wait_for_install_lock(build.kind, build.client_year, kInstallWaitLimit,
                                                     [](std::chrono::seconds) {});
        if (!lock) {
            failures.push_back(fmt::format("{}: {}", label, lock.error().text()));
            log.error("repair failed: {}", failures.back());
            continue;
        }
        auto count = installer::repair_build(build, installer::RepairCheck::Contents, [](float) {});
        if (!count) {
            failures.push_back(fmt::format("{}: {}", label, count.error().text()));
            log.error("repair failed: {}", failures.back());
            continue;
        }
        total.repaired += count->repaired;
        total.checked += count->checked;
    }
    register_shell_integration();
    if (total.repaired > 0) {
        if (auto refreshed = setup::refresh_apps_entry_size(); !refreshed) {
            log.warn("could not update the Apps & Features entry's size: {}", refreshed.error().text());
        }
    }

    if (!failures.empty()) {
        std::string why;
        for (const auto& failure : failures) why += (why.empty() ? "" : "; ") + failure;
        const std::string line = fmt::format("Korvale could not be repaired ({} of {} files repaired): {}",
                                             total.repaired, total.checked, why);
        log.error("{}", line);
        if (!quiet) win::show_error_box(line, kCaption);
        return 1;
    }
    const std::string line = total.repaired > 0
                                 ? fmt::format("Korvale repaired {} of {} files", total.repaired, total.checked)
                                 : fmt::format("Korvale is intact ({} files checked)", total.checked);
    log.info("{}", line);
    if (!quiet) win::show_info_box(line, kCaption);
    return 0;
}

}  // namespace korvale::app
