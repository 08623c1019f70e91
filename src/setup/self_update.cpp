#include "setup/self_update.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/log.h"
#include "core/utf.h"
#include "core/version_text.h"
#include "installer/install_layout.h"
#include "net/endpoints.h"
#include "net/file_download.h"
#include "net/http_client.h"
#include "settings.h"
#include "win/code_signature.h"
#include "win/directory_listing.h"
#include "win/file_io.h"
#include "win/file_moves.h"
#include "win/named_mutex.h"
#include "win/path_resolution.h"
#include "win/process.h"
#include "win/running_image.h"
#include "win/sealed_file.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::setup {
namespace {

namespace fs = std::filesystem;

// A temporary copy older than this belongs to no copy still in progress.
constexpr std::uint64_t kStaleCopyAge = 10ULL * 60 * 10'000'000;  // ten minutes in file-time units

// The launcher paths the update touches, all below the install root.
struct UpdatePaths {
    fs::path root, copy, update, previous;
};

std::optional<UpdatePaths> locate_update_paths() {
    const auto root = installer::install_root();
    const auto copy = installer::launcher_copy();
    const auto update = installer::self_update_download();
    const auto previous = installer::previous_launcher_copy();
    if (!root || !copy || !update || !previous) return std::nullopt;
    return UpdatePaths{*root, *copy, *update, *previous};
}

bool file_exists(const fs::path& path) {
    return win::path_exists(path) && !win::is_folder(path);
}

// One self-update at a time per install root, whichever copy of the launcher runs it. A mutex name cannot
// hold a backslash, so the root is named by a hash that every build computes alike (FNV-1a).
std::wstring update_lock_name(const fs::path& root) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const unsigned char c : core::ascii_lower(win::narrow(root.native()))) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    std::wstring name = L"Local\\KorvaleSelfUpdate-";
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 0xF];
    return name;
}

// Called with the update lock held, so no other update is moving these files.
void recover_locked(const UpdatePaths& paths) {
    if (!file_exists(paths.copy) && file_exists(paths.previous) &&
        win::rename_file(paths.previous, paths.copy, false)) {
        log::get(log::installer)
            .warn("put back the launcher copy {} that an interrupted update left as {}",
                  win::narrow(paths.copy.native()), win::narrow(paths.previous.native()));
    }
    const auto entries = win::list_directory(paths.root);
    if (!entries) return;
    const std::uint64_t now = win::file_time_now();
    for (const auto& entry : *entries) {
        if (entry.is_folder || !installer::is_launcher_leftover(entry.name)) continue;
        const bool is_copy_in_progress = entry.name.ends_with(L".tmp") && now - entry.last_write < kStaleCopyAge;
        if (!is_copy_in_progress) (void)win::remove_file(paths.root / entry.name);
    }
}

// The service's launcher in this process's own update file, held sealed once it is known to be a program
// signed by the service.
std::optional<win::SealedFile> download_update(net::HttpClient& client, const UpdatePaths& paths) {
    (void)win::remove_file(paths.update);
    const auto during = [](std::uint64_t, std::uint64_t) {
        win::test_hooks::pause_point("self-update-download");
    };
    if (!net::download_to_file(client, net::launcher_executable_url(), paths.update, during)) {
        (void)win::remove_file(paths.update);
        return std::nullopt;
    }
    auto sealed = win::SealedFile::open(paths.update);
    if (!sealed) {
        (void)win::remove_file(paths.update);
        return std::nullopt;
    }
    if (!sealed->starts_with("MZ")) {
        std::move(*sealed).remove();
        return std::nullopt;
    }
    if (auto trusted =
            win::require_signer(*sealed, "launcher", settings::launcher_signer, settings::launcher_signer_keys);
        !trusted) {
        log::get(log::installer).warn("{}", trusted.error().text());
        std::move(*sealed).remove();
        return std::nullopt;
    }
    return std::move(*sealed);
}

// What became of the launcher copy that the update replaced.
enum class Replaced {
    Nothing,      // there was none
    Kept,         // copied to bootstrapper.old.exe, then replaced in one step
    RenamedAway,  // renamed to bootstrapper.old.exe, because a running program cannot be replaced
};

struct Swap {
    Replaced replaced = Replaced::Nothing;
    bool moved_running_image = false;
};

// Puts the sealed update in place of the launcher copy, keeping the replaced copy as the previous one.
std::optional<Swap> swap_in(win::SealedFile& update, const UpdatePaths& paths) {
    win::test_hooks::pause_point("self-update-swap");
    (void)win::remove_file(paths.previous);
    if (!file_exists(paths.copy)) {
        if (!update.rename_to(paths.copy, false)) return std::nullopt;
        return Swap{};
    }
    // A copy that no program runs is replaced in one step, so a link finds a whole launcher at every moment.
    if (win::copy_file(paths.copy, paths.previous)) {
        win::test_hooks::pause_point("self-update-kept");
        if (update.rename_to(paths.copy, true)) return Swap{.replaced = Replaced::Kept};
    }
    // Windows (and Wine) refuse to replace a running program, but let it be renamed.
    const auto running = win::running_image_path();
    const bool running_is_copy = running && win::is_same_file(*running, paths.copy);
    if (!win::rename_file(paths.copy, paths.previous)) return std::nullopt;
    if (running_is_copy) win::running_image_moved(paths.previous);
    win::test_hooks::pause_point("self-update-renamed");
    if (update.rename_to(paths.copy, false)) {
        return Swap{.replaced = Replaced::RenamedAway, .moved_running_image = running_is_copy};
    }
    if (win::rename_file(paths.previous, paths.copy, false) && running_is_copy)
        win::running_image_moved(paths.copy);
    return std::nullopt;
}

// The new launcher cannot start: the copy it replaced goes back over it in one replacing rename, so that the
// links find a whole launcher at every moment; the failed one goes only when there was none before it.
void roll_back(win::SealedFile update, const Swap& swap, const UpdatePaths& paths) {
    if (swap.replaced == Replaced::Nothing) {
        std::move(update).remove();
        return;
    }
    {
        // Closed, not deleted: the rename replaces it.
        const win::SealedFile closing = std::move(update);
    }
    win::test_hooks::pause_point("self-update-roll-back");
    if (!win::rename_file(paths.previous, paths.copy, true)) return;
    if (swap.moved_running_image) win::running_image_moved(paths.copy);
    win::test_hooks::pause_point("self-update-rolled-back");
}

SelfUpdateOutcome try_self_update(std::span<const std::string> args) {
    // One client for the version check and the download; the connections it leaves in the session are not
    // inherited by the new launcher.
    std::optional<win::SealedFile> update;
    std::optional<UpdatePaths> paths;
    std::optional<win::OwnedMutex> lock;
    {
        // The lock outlives this block: it is held until the new launcher has started, or not.
        auto client = net::make_http_client(15);
        if (!client) return SelfUpdateOutcome::NotRestarted;
        const auto version = net::fetch_text(*client, net::launcher_version_url());
        if (!version || !core::is_plausible_version(*version) || *version == settings::launcher_version)
            return SelfUpdateOutcome::NotRestarted;
        log::get(log::installer).warn("launcher {} -> {}; self-updating", settings::launcher_version, *version);

        paths = locate_update_paths();
        if (!paths) return SelfUpdateOutcome::NotRestarted;
        (void)win::create_folders(paths->root);
        lock = win::try_own_named_mutex(update_lock_name(paths->root));
        if (!lock) {
            log::get(log::installer)
                .info("another launch is updating the launcher; going on with launcher {}", settings::launcher_version);
            return SelfUpdateOutcome::NotRestarted;
        }
        recover_locked(*paths);
        update = download_update(*client, *paths);
        if (!update) return SelfUpdateOutcome::NotRestarted;
    }

    win::ProcessOptions options;
    options.working_directory = paths->root.native();
    options.environment = win::EnvironmentChanges{.set = {{L"KORVALE_NO_SELFUPDATE", L"1"}}};

    // Another launch may have put this very launcher in place while this one downloaded it.
    if (auto current = win::SealedFile::open(paths->copy); current && current->same_content(*update)) {
        std::move(*update).remove();
        return win::start_process(paths->copy.native(), args, options) ? SelfUpdateOutcome::Restarted
                                                                       : SelfUpdateOutcome::NotRestarted;
    }

    const auto swap = swap_in(*update, *paths);
    if (!swap) {
        std::move(*update).remove();
        return SelfUpdateOutcome::NotRestarted;
    }

    win::test_hooks::pause_point("self-update-restart");
    // The update stays sealed until the new process has been made from it.
    auto started = win::start_process(paths->copy.native(), args, options);
    if (started) return SelfUpdateOutcome::Restarted;
    log::get(log::installer)
        .warn("could not start the new launcher ({}); going back to launcher {}", started.error().text(),
              settings::launcher_version);
    roll_back(std::move(*update), *swap, *paths);
    return SelfUpdateOutcome::NotRestarted;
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

std::optional<win::OwnedMutex> lock_launcher_files(DWORD wait_milliseconds) {
    const auto paths = locate_update_paths();
    if (!paths) return std::nullopt;
    auto lock = win::try_own_named_mutex(update_lock_name(paths->root), wait_milliseconds);
    if (lock && win::is_folder(paths->root)) recover_locked(*paths);
    return lock;
}

}  // namespace korvale::setup
