/*
 * Carries one launch from its inputs to a started client, or to a wider install in installer mode.
 * The worker entry calls the pipeline, which runs its stages in a fixed order: launcher copy,
 * shell registration, global version, install, arguments, client start. Progress goes into the
 * launcher state passed down, while errors travel back as results until the worker logs them and
 * records them in that state. The launch flag is the only mutable state kept here, and it matters
 * only to a Studio launch with neither link nor file.
 */
#include "app/pipeline.h"

#include <atomic>

#include <fmt/format.h>

#include "core/client_arguments.h"
#include "core/launch_uri.h"
#include "core/log.h"
#include "installer/bundle_install.h"
#include "installer/install_layout.h"
#include "installer/versions.h"
#include "launcher/launch_client.h"
#include "setup/apps_entry.h"
#include "setup/launcher_copy.h"
#include "setup/shell_registration.h"
#include "win/file_io.h"
#include "win/process_clock.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::app {
namespace {

using core::ClientKind;
using core::LaunchPhase;

// Atomic, so one thread may set it while the pipeline reads it on another.
std::atomic<bool> g_launch_flag{false};

// The requested year is installed first and skipped in the loop: with 2019 requested, 2020, 2018
// and 2017 follow.
constexpr std::string_view kExtraPlayerYears[] = {"2020", "2019", "2018", "2017"};

// The installed apps list shows the install's size: an install stage that changed the root refreshes it.
void refresh_entry_size_after(bool installed) {
    if (!installed) return;
    if (auto refreshed = setup::refresh_apps_entry_size(); !refreshed) {
        log::get(log::launcher).warn("could not update the Apps & Features entry's size: {}", refreshed.error().text());
    }
}

// Installer mode: every player year, Studio and the extra Studio years; nothing is started.
core::Result<void> run_installer_plan(core::LauncherState& state, const std::string& year) {
    // Only this install can fail the plan; a later one that fails is logged or counted as no
    // change.
    auto first = installer::install_client(state, ClientKind::Player, year, 0.0F, 0.4F);
    if (!first) return std::unexpected(std::move(first.error()));
    bool installed = *first;
    for (const std::string_view extra : kExtraPlayerYears) {
        if (extra == year) continue;
        auto other = installer::install_client(state, ClientKind::Player, extra, 0.4F, 0.7F);
        if (!other) {
            log::get(log::launcher)
                .warn("installing {} client failed (non-fatal): {}", extra, other.error().text());
        }
        // A failed year counts as unchanged and never clears a true from an earlier one.
        installed = installed || other.value_or(false);
    }
    // Studio is a bonus in installer mode: its failure is not worth a line.
    installed = installer::install_client(state, ClientKind::Studio, year, 0.7F, 0.85F).value_or(false) || installed;
    // The call stands left of the || so that it runs even when something was installed already;
    // swapped, short-circuiting would skip these years.
    installed = installer::install_extra_studio_years(state, year, 0.85F, 1.0F) || installed;
    refresh_entry_size_after(installed);
    state.set_status(LaunchPhase::Ready, "Korvale is installed. You can now play from the website.", 1.0F);
    return {};
}

}  // namespace

// The links and the place-file type open the launcher copy, and the installed apps entry uninstalls
// through it; no failure stops the launch.
void register_shell_integration() {
    auto launcher = installer::launcher_copy();
    auto root = installer::install_root();
    if (!launcher || !root) {
        // Only a failed result holds an error, so the launcher's is taken if it failed and the
        // root's otherwise.
        const std::string why = (!launcher ? launcher.error() : root.error()).text();
        log::get(log::launcher).warn("URL scheme registration failed (non-fatal): {}", why);
        log::get(log::launcher).warn("file-association registration failed (non-fatal): {}", why);
        log::get(log::launcher).warn("Apps & Features entry registration failed (non-fatal): {}", why);
        return;
    }
    // Each of the three registrations is tried on its own, so one that fails does not keep the
    // next from running.
    if (auto registered = setup::register_url_schemes(*launcher); !registered) {
        log::get(log::launcher)
            .warn("URL scheme registration failed (non-fatal): {}", registered.error().text());
    }
    if (auto registered = setup::register_file_association(*launcher); !registered) {
        log::get(log::launcher)
            .warn("file-association registration failed (non-fatal): {}", registered.error().text());
    }
    if (auto registered = setup::register_apps_entry(*launcher, *root); !registered) {
        log::get(log::launcher)
            .warn("Apps & Features entry registration failed (non-fatal): {}", registered.error().text());
    }
}

void set_launch_flag(bool value) {
    g_launch_flag.store(value);
}
bool launch_flag() {
    return g_launch_flag.load();
}

// Success does not mean that a client was started: the installer plan and the "ready" case below
// return it too.
core::Result<void> run_pipeline(core::LauncherState& state) {
    win::test_hooks::crash_point("pipeline");
    const core::LaunchInputs in = state.inputs();
    const ClientKind kind = in.studio ? ClientKind::Studio : ClientKind::Player;
    const std::string product(core::display_name(kind));
    if (!in.installer)
        state.set_status(LaunchPhase::Starting, fmt::format("Starting {} ...", product), std::nullopt);

    // Unlike the registrations after it, a failure here ends the launch: they enter this copy's
    // path in the shell.
    if (auto refreshed = setup::refresh_launcher_copy(in.installer); !refreshed) return refreshed;
    log::stage_done("launcher copy", win::since_process_start());
    register_shell_integration();
    log::stage_done("registration", win::since_process_start());

    // Must precede the installs: a changed global version wipes them, and what this launch had
    // just installed would go too.
    installer::enforce_global_version(state);
    log::stage_done("global version", win::since_process_start());
    if (in.installer) return run_installer_plan(state, in.client_year);

    // The launch path's own install of the requested kind and year, with its own progress values.
    auto installed = installer::ensure_installed(state, kind, in.client_year, 0.0F, 0.95F);
    if (!installed) return std::unexpected(std::move(installed.error()));
    log::stage_done("version file", win::since_process_start());
    bool changed = *installed;
    // Extra years are added only when Studio is opened by itself; a link or file to open does not
    // wait for them.
    if (in.studio && !in.launch_uri && !in.open_path) {
        changed = installer::install_extra_studio_years(state, in.client_year, 0.95F, 0.97F) || changed;
    }
    refresh_entry_size_after(changed);
    state.set_status(LaunchPhase::Starting, fmt::format("Starting {} ...", product), 0.97F);

    auto executable = installer::client_executable(kind, in.client_year);
    if (!executable) return std::unexpected(std::move(executable.error()));
    if (!win::path_exists(*executable)) {
        return core::fail(
            fmt::format("install reported success but {} is missing", win::narrow(executable->native())));
    }

    core::ClientArguments arguments;
    // A file wins over a link: with both set, the file is the sole argument, though the link is
    // still handed to the client launch.
    if (in.open_path) {
        // The player cannot open a place file; the resolved executable gets it anyway, as asked.
        if (!in.studio)
            log::get(log::launcher).warn("local file supplied with kind {}; forcing Studio open", product);
        arguments.list = {*in.open_path};
    } else if (!in.launch_uri) {
        // Without file or link, the player always stops here and Studio goes on only with the flag
        // set. The flag is read after the install, so setting it while that runs still counts.
        if (!(in.studio && launch_flag())) {
            state.set_status(LaunchPhase::Ready,
                             fmt::format("{} is ready. Launch from the website to start.", product), 1.0F);
            return {};
        }
        arguments.list = core::studio_login_arguments();
    } else {
        // Parsed only now, so a malformed link ends the launch after the install has been done.
        auto request = core::parse_launch_uri(*in.launch_uri);
        if (!request) return std::unexpected(std::move(request.error()).context("parsing launch URI"));
        arguments = core::build_client_arguments(kind, *request);
    }
    return launcher::launch_client(kind, product, *executable, arguments, in.launch_uri, state);
}

void run_pipeline_worker(const std::shared_ptr<core::LauncherState>& state) {
    // Whatever still escapes a stage ends the launch like any failure, so the window never waits forever.
    core::Result<void> result = [&]() -> core::Result<void> {
        // Exceptions become failed results here, leaving one path below that logs and records
        // every failure.
        try {
            return run_pipeline(*state);
        } catch (const std::exception& e) {
            return core::fail(fmt::format("unexpected failure: {}", e.what()));
        } catch (...) {
            return core::fail("unexpected failure");
        }
    }();
    if (result) return;
    const std::string chain = result.error().text();
    log::get(log::bootstrapper).error("launch pipeline failed: {}", chain);
    state->record_failure(fmt::format("Launch failed: {}", chain));
}

}  // namespace korvale::app
