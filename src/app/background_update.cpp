#include "app/background_update.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/lock_names.h"
#include "core/log.h"
#include "installer/bundle_install.h"
#include "installer/bundle_repair.h"
#include "installer/install_layout.h"
#include "installer/install_lock.h"
#include "installer/staged_update.h"
#include "installer/versions.h"
#include "setup/apps_entry.h"
#include "setup/running_install.h"
#include "settings.h"
#include "win/named_mutex.h"
#include "win/process_priority.h"
#include "win/text.h"

namespace korvale::app {
namespace {

namespace fs = std::filesystem;

// The installed build whose client executable is the one the watcher started; none for a client elsewhere.
std::optional<installer::InstalledBuild> watched_build(presence::WatchMode mode, const std::string& client_path) {
    const auto kind = mode == presence::WatchMode::Play ? core::ClientKind::Player : core::ClientKind::Studio;
    const fs::path client(win::widen(client_path));
    for (auto& build : installer::installed_builds()) {
        if (build.kind != kind) continue;
        const auto executable = installer::client_executable(build.kind, build.client_year);
        std::error_code ec;
        if (executable && fs::equivalent(*executable, client, ec)) return build;
    }
    return std::nullopt;
}

// Why the update must wait for a later launch: what else of the install runs now.
std::optional<std::string> what_else_runs(const fs::path& root) {
    const core::RunningInstall running = setup::what_runs(root);
    if (running.launch_under_way) return "another launch is under way";
    if (running.headless_launch) return "a headless launch runs";
    if (running.player_watcher) return "another player client runs";
    if (!running.programs_below_root.empty()) {
        return fmt::format("{} runs from the install root", running.programs_below_root.front());
    }
    return std::nullopt;
}

void update(presence::WatchMode mode, const std::string& client_path) {
    auto& log = log::get(log::installer);
    const auto build = watched_build(mode, client_path);
    if (!build) {
        log.debug("background update: {} is no installed build; nothing to update", client_path);
        return;
    }
    const std::string label = fmt::format("{} {}", core::display_name(build->kind), build->client_year);
    const auto skipped = [&](std::string_view why) { log.info("background update of {} skipped: {}", label, why); };
    log.info("background update of {} at {}: asking for the newest version", label, build->version);

    auto root = installer::install_root();
    if (!root) return skipped(root.error().text());
    if (auto busy = what_else_runs(*root)) return skipped(*busy);
    // Marked for its whole run as every launch is, before it looks for the uninstall: of the two, at least one
    // sees the other. Never closed: the mark goes with the process.
    if (auto marker = win::create_named_mutex(core::launch_lock)) (void)marker->handle.release();
    if (win::named_mutex_exists(core::uninstall_lock)) return skipped("Korvale is being uninstalled");

    // A new global version wipes every install: that is the next launch's to do, with nothing else running.
    // Unanswered, it is what a launch goes on without too.
    auto global = installer::global_versions();
    if (!global) {
        log.info("background update of {}: the global version could not be asked for ({}); going on as a launch does",
                 label, global.error().text());
    } else if (!global->stored.empty() && global->stored != global->fresh) {
        return skipped(fmt::format("the global version changed ({} -> {}); the next launch installs anew",
                                   global->stored, global->fresh));
    }
    auto version = installer::service_version(build->kind, build->client_year);
    if (!version) return skipped(fmt::format("the version could not be asked for: {}", version.error().text()));
    if (*version == build->version) {
        log.info("background update: {} is at {}, the newest", label, *version);
        return;
    }

    if (auto lowered = win::enter_background_mode(); !lowered) {
        log.warn("background update of {}: the priority stays as it was: {}", label, lowered.error().text());
    } else if (lowered->mode == win::BackgroundMode::CpuOnly) {
        log.info("background update of {}: no background mode here ({}); at idle CPU priority instead", label,
                 lowered->why_cpu_only);
    }
    // Held on this thread until the install ends here: a launch that starts meanwhile waits for it.
    auto lock = installer::try_install_lock(build->kind, build->client_year);
    if (!lock) return skipped("another launch is installing it");
    if (auto finished = installer::finish_staged_update(build->kind, build->client_year); !finished) {
        log.warn("background update of {} to {} failed: {}; the next launch installs it", label, *version,
                 finished.error().text());
        return;
    }
    if (installer::is_installed(build->kind, build->client_year, *version)) {
        log.info("background update: {} is at {}, installed meanwhile", label, *version);
        return;
    }
    log.info("background update of {} from {} to {} under way at background priority", label, build->version,
             *version);
    const auto start = std::chrono::steady_clock::now();
    // Staged beside the install and moved in only when whole: the build the next click relies on stays whole
    // whenever this process ends.
    if (auto installed = installer::install_staged(build->kind, build->client_year, *version); !installed) {
        log.warn("background update of {} to {} failed: {}; the next launch installs it", label, *version,
                 installed.error().text());
        return;
    }
    log.info("background update of {} to {} installed in {} ms", label, *version,
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    if (auto refreshed = setup::refresh_apps_entry_size(); !refreshed) {
        log.warn("could not update the Apps & Features entry's size: {}", refreshed.error().text());
    }
}

}  // namespace

void update_in_background(presence::WatchMode mode, const std::string& client_path) noexcept {
    try {
        if constexpr (!settings::background_updates) {
            log::get(log::installer).debug("background updates are off in this build");
        } else {
            update(mode, client_path);
        }
    } catch (const std::exception& e) {
        try {
            log::get(log::installer).warn("background update failed: {}", e.what());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace korvale::app
