#include "installer/self_update.h"

#include <filesystem>
#include <optional>

#include "core/log.h"
#include "core/version_text.h"
#include "installer/endpoints.h"
#include "installer/http_client.h"
#include "installer/install_layout.h"
#include "settings.h"
#include "win/file_io.h"
#include "win/file_moves.h"
#include "win/process.h"
#include "win/test_hooks.h"

namespace korvale::installer {
namespace {

namespace fs = std::filesystem;

// The launcher paths the update touches, all below the install root.
struct UpdatePaths {
    fs::path root, copy, update, previous;
};

std::optional<UpdatePaths> locate_update_paths() {
    const auto root = install_root();
    const auto copy = launcher_copy();
    const auto update = self_update_download();
    const auto previous = previous_launcher_copy();
    if (!root || !copy || !update || !previous) return std::nullopt;
    return UpdatePaths{*root, *copy, *update, *previous};
}

// Checks the service's launcher version and, when it differs from this build's, downloads that launcher into
// the update file; the paths once the update file holds an executable.
std::optional<UpdatePaths> download_newer_launcher() {
    // One client for the version check and the download; the connections it leaves in the session are not
    // inherited by the new launcher.
    auto client = make_http_client(15);
    if (!client) return std::nullopt;
    const auto version = fetch_text(*client, launcher_version_url());
    if (!version || !core::is_plausible_version(*version) || *version == settings::launcher_version)
        return std::nullopt;
    log::get(log::installer).warn("launcher {} -> {}; self-updating", settings::launcher_version, *version);

    auto paths = locate_update_paths();
    if (!paths) return std::nullopt;
    (void)win::create_folders(paths->root);
    (void)win::remove_file(paths->update);
    const auto during = [](std::uint64_t, std::uint64_t) {
        win::test_hooks::pause_point("self-update-download");
    };
    if (!download_to_file(*client, launcher_executable_url(), paths->update, during) ||
        !file_starts_with(paths->update, "MZ")) {
        (void)win::remove_file(paths->update);
        return std::nullopt;
    }
    return paths;
}

// Puts the update in place of the launcher copy, keeping the replaced copy as the previous one.
bool swap_in(const fs::path& update, const fs::path& copy, const fs::path& previous) {
    win::test_hooks::pause_point("self-update-swap");
    (void)win::remove_file(previous);
    if (win::path_exists(copy) && !win::is_folder(copy)) (void)win::rename_file(copy, previous);
    win::test_hooks::pause_point("self-update-renamed");
    if (win::rename_file(update, copy)) return true;
    if (!win::copy_file(update, copy)) return false;
    (void)win::remove_file(update);
    return true;
}

SelfUpdateOutcome try_self_update(std::span<const std::string> args) {
    const auto paths = download_newer_launcher();
    if (!paths || !swap_in(paths->update, paths->copy, paths->previous))
        return SelfUpdateOutcome::NotRestarted;

    win::test_hooks::pause_point("self-update-restart");
    win::ProcessOptions options;
    options.working_directory = paths->root.native();
    options.environment = win::EnvironmentChanges{.set = {{L"KORVALE_NO_SELFUPDATE", L"1"}}};
    return win::start_process(paths->copy.native(), args, options) ? SelfUpdateOutcome::Restarted
                                                                   : SelfUpdateOutcome::NotRestarted;
}

}  // namespace

SelfUpdateOutcome self_update(std::span<const std::string> args) noexcept {
    // Never fails outwardly: whatever goes wrong, the start goes on as if there were no update.
    try {
        return try_self_update(args);
    } catch (...) {
        return SelfUpdateOutcome::NotRestarted;
    }
}

}  // namespace korvale::installer
