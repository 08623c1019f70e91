#include "app/run_modes.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "app/background_update.h"
#include "app/headless.h"
#include "app/logging.h"
#include "app/pipeline.h"
#include "app/repair.h"
#include "core/command_line_options.h"
#include "core/launcher_state.h"
#include "core/lock_names.h"
#include "core/log.h"
#include "installer/install_check.h"
#include "installer/versions.h"
#include "net/http_session.h"
#include "net/prefetch.h"
#include "presence/watcher.h"
#include "setup/self_update.h"
#include "setup/uninstall.h"
#include "ui/installer_window.h"
#include "win/crash_dump.h"
#include "win/environment.h"
#include "win/message_box.h"
#include "win/named_mutex.h"
#include "win/path_resolution.h"
#include "win/process_clock.h"
#include "win/running_image.h"
#include "win/test_hooks.h"

namespace korvale::app {
namespace {

bool g_launch_before_repair = false;

// The pipeline worker, with a note of whether its body ended normally.
struct Worker {
    std::thread thread;
    std::shared_ptr<bool> ended_normally = std::make_shared<bool>(false);
};

core::Result<Worker> start_worker(const std::shared_ptr<core::LauncherState>& state) {
    Worker worker;
    try {
        worker.thread = std::thread([state, done = worker.ended_normally] {
            try {
                run_pipeline_worker(state);
                *done = true;
            } catch (...) {
                // Only the failure report itself can get here (out of memory): the thread must not throw.
            }
        });
    } catch (const std::system_error& e) {
        return core::fail(fmt::format("starting the launch pipeline: {}", e.what()));
    }
    return worker;
}

// Waits for the worker, then shows the pipeline's failure, if any, in a message box.
void report_pipeline_error(Worker& worker, const core::LauncherState& state) {
    if (worker.thread.joinable()) worker.thread.join();
    if (!*worker.ended_normally) return;
    if (const auto error = state.snapshot().error) {
        log::get(log::bootstrapper).debug("showing the failure in a message box");
        win::show_error_box(*error, "Korvale");
    }
}

int run_watcher_mode(presence::WatchMode mode, std::span<const std::string> rest) {
    win::test_hooks::crash_point("watcher");
    // Anything thrown becomes the watcher's error, not a crash of a process the user never sees.
    auto result = [&]() -> core::Result<void> {
        try {
            return presence::run_watcher(mode, rest);
        } catch (const std::exception& e) {
            return core::fail(fmt::format("rpc watcher failed unexpectedly: {}", e.what()));
        } catch (...) {
            return core::fail("rpc watcher failed unexpectedly");
        }
    }();
    if (result) {
        // The client has gone, and with it the watcher's running mark: a launch may start again meanwhile, and
        // waits for the install's lock rather than refusing.
        update_in_background(mode, rest.front());
        return 0;
    }
    // Standard error of a watcher goes nowhere a player sees; the log file keeps the reason.
    log::get(log::rpc).debug("watcher ends: {}", result.error().text());
    std::fputs(fmt::format("Error: {}\n", result.error().text()).c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

// The answers every launch needs go out beside the self-update check: the proxy settings, the global version
// and the version of the kind and year the pipeline installs first, and the check of that install's files
// against its record. A headless launch that will find another one running asks nothing.
void start_prefetch(const core::CommandLineOptions& options) {
    net::start_proxy_setup();
    const bool headless = runs_headless();
    if (headless && win::named_mutex_exists(L"Local\\KorvaleHeadlessLauncher")) return;
    const bool studio = options.studio && !options.installer;
    const core::ClientKind kind = studio ? core::ClientKind::Studio : core::ClientKind::Player;
    installer::prefetch_versions(kind, options.client_year);
    installer::check_recorded_files_ahead(kind, options.client_year);
}

int run_launch(const std::vector<std::string>& given) {
    // The restart marker is read once and kept from everything this launch starts: the watcher, the client
    // and a launcher started from them check for updates again.
    const bool skip_self_update = win::take_environment_text(L"KORVALE_NO_SELFUPDATE").has_value();
    // A relative place file names a file in the folder the user started in; the client and a restarted
    // launcher start elsewhere.
    const std::vector<std::string> args = core::with_absolute_place_file(given, win::full_path_text);
    const core::CommandLineOptions options = core::parse_command_line(args);
    // The uninstall starts nothing and updates nothing: the launcher it runs is about to go.
    if (options.uninstall) return setup::run_uninstall(options.quiet);
    // Nor does the repair: it mends what is installed, at the versions installed.
    if (options.repair) return run_repair(options.quiet, g_launch_before_repair);
    set_launch_flag(options.launch);

    if (!options.studio && options.launch_uri && !options.installer &&
        win::named_mutex_exists(core::player_running_lock)) {
        log::get(log::bootstrapper).info("Korvale client already running; refusing second instance");
        return 0;
    }

    log::stage_done("start-up", win::since_process_start());
    start_prefetch(options);
    if (!skip_self_update && setup::self_update(args) == setup::SelfUpdateOutcome::Restarted) {
        // The new copy asks for itself: nothing this process learnt ahead is used.
        net::discard_prefetched();
        return 0;
    }
    log::stage_done("self-update check", win::since_process_start());

    const std::string title = core::window_title(options);
    auto state = std::make_shared<core::LauncherState>(
        core::initial_status_text(options),
        core::LaunchInputs{options.client_year, options.launch_uri, options.open_path, options.studio,
                           options.installer});

    const bool headless = runs_headless();
    // The launch URI stays out of the log: it may carry a launch ticket.
    log::get(log::bootstrapper)
        .debug("{} launch: kind {}, client year {}, installer {}, launch URI {}, open path {}, arguments {}",
               headless ? "headless" : "windowed", core::product_name(options.studio), options.client_year,
               options.installer, options.launch_uri ? "given" : "none", options.open_path.value_or("none"),
               args.size());
    std::optional<win::CreatedMutex> headless_lock;
    if (headless) {
        // A failed creation goes on as if it had worked: the lock only keeps a second launch out.
        if (auto created = win::create_named_mutex(core::headless_launch_lock)) {
            if (created->already_existed) return 0;
            headless_lock = std::move(*created);
        }
    }

    auto worker = start_worker(state);
    if (!worker) {
        log::get(log::bootstrapper).error("{}", worker.error().text());
        return 0;
    }
    if (headless) {
        report_pipeline_error(*worker, *state);
        return 0;
    }
    const auto shown = ui::run_installer_window(title, state);
    if (!shown) {
        log::get(log::bootstrapper).error("launcher window failed: {}", shown.error().text());
        report_pipeline_error(*worker, *state);
        return 0;
    }
    // The process ends with the window; a pipeline still running is cut off with it.
    worker->thread.detach();
    return 0;
}

// Every launch marks itself for its whole run before it looks for the uninstall's lock, and the uninstall
// makes its lock before it looks for launches: of the two, at least one sees the other. A launch that finds
// the lock refuses before its log file or anything else below the install root is made. A quiet run shows
// no box: nobody may be there to close it.
bool is_being_uninstalled(bool quiet) {
    // Never closed: the mark goes with the process.
    if (auto marker = win::create_named_mutex(core::launch_lock)) (void)marker->handle.release();
    if (!win::named_mutex_exists(core::uninstall_lock)) return false;
    log::get(log::bootstrapper).warn("Korvale is being uninstalled");
    const bool headless = runs_headless();
    if (!headless && !quiet) win::show_error_box("Korvale is being uninstalled.", "Korvale");
    return true;
}

}  // namespace

int run_entry(const std::vector<std::string>& args) {
    // Before anything can move the executable (the self-update renames it).
    win::capture_running_image();
    configure_logging_from_environment();
    // Internal: the copy in the temporary folder that the uninstall starts to remove its own launcher. It
    // keeps no log file: the folder it would be in is what it removes.
    if (!args.empty() && args.front() == "--finish-uninstall") {
        log::forgo_file();
        return setup::run_uninstall_finisher(std::span(args).subspan(1));
    }
    // Internal: the copy that writes a crashed process's dump. Its records would only interleave with the
    // crashed process's own.
    if (!args.empty() && args.front() == win::crash_dump_mode) {
        log::forgo_file();
        return win::write_crash_dump_of(std::span(args).subspan(1));
    }
    const bool watcher = !args.empty() && (args.front() == "--rpc-play" || args.front() == "--rpc-studio");
    const bool uninstall = std::ranges::find(args, std::string_view("--uninstall")) != args.end();
    const bool repair = !uninstall && std::ranges::find(args, std::string_view("--repair")) != args.end();
    // The repair marks itself as every launch does: whether another launch was under way is asked first.
    if (repair) g_launch_before_repair = win::named_mutex_exists(core::launch_lock);
    const bool quiet = repair && std::ranges::find(args, std::string_view("--quiet")) != args.end();
    if (!watcher && !uninstall && is_being_uninstalled(quiet)) return 1;
    start_log_file(watcher     ? core::watcher_log_role
                   : uninstall ? core::uninstall_log_role
                   : repair    ? core::repair_log_role
                               : core::launcher_log_role);
    if (watcher) {
        const auto mode =
            args.front() == "--rpc-play" ? presence::WatchMode::Play : presence::WatchMode::Studio;
        return run_watcher_mode(mode, std::span(args).subspan(1));
    }
    return run_launch(args);
}

}  // namespace korvale::app
