#include "setup/launcher_copy.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "core/utf.h"
#include "installer/install_layout.h"
#include "net/endpoints.h"
#include "net/file_download.h"
#include "net/http_client.h"
#include "settings.h"
#include "setup/self_update.h"
#include "win/code_signature.h"
#include "win/file_io.h"
#include "win/file_moves.h"
#include "win/path_resolution.h"
#include "win/process.h"
#include "win/running_image.h"
#include "win/sealed_file.h"
#include "win/text.h"

namespace korvale::setup {
namespace {

namespace fs = std::filesystem;

// A launch without a launcher copy waits this long for another one's change of the copy to end.
constexpr DWORD kLockWaitMilliseconds = 120'000;

std::string text_of(const fs::path& path) {
    return win::narrow(path.native());
}

// A folder of that name is no launcher copy to keep.
bool copy_exists(const fs::path& copy) {
    return win::path_exists(copy) && !win::is_folder(copy);
}

bool is_download_mode_name(const fs::path& running) {
    return core::ascii_lower(win::narrow(running.filename().native())).find("studiolauncher") !=
           std::string::npos;
}

core::Result<void> refresh_by_copy(const fs::path& copy, const core::Result<std::wstring>& running) {
    if (!running) return std::unexpected(running.error().context("locating current executable"));
    if (win::is_same_file(*running, copy)) return {};
    auto copied = win::copy_file(*running, copy);
    if (copied) return {};
    if (copy_exists(copy)) {
        log::get(log::installer)
            .warn("could not refresh launcher copy ({}); keeping existing one", copied.error().text());
        return {};
    }
    return core::fail(fmt::format("copying launcher to {}: {}", text_of(copy), copied.error().text()));
}

// True when the service names this build's own launcher version, so the existing copy is current.
bool service_has_this_version() {
    auto client = net::make_http_client(15);
    if (!client) return false;
    const auto version = net::fetch_text(*client, net::launcher_version_url());
    return version && !version->empty() && *version == settings::launcher_version;
}

enum class DownloadFailure { Request, Transfer };

// download_to_file makes the file only once the response's status is good, so a failure that leaves no new
// file behind is the request's own; creating the file fails with the "creating" context.
DownloadFailure classify(const core::Error& error, const fs::path& partial, bool existed_before) {
    const std::string creating = fmt::format("creating {}", text_of(partial));
    if (std::ranges::find(error.chain(), creating) != error.chain().end()) return DownloadFailure::Transfer;
    if (!existed_before && win::path_exists(partial)) return DownloadFailure::Transfer;
    return DownloadFailure::Request;
}

core::Result<void> refresh_by_download(const fs::path& copy, const core::Result<std::wstring>& running) {
    if (running && win::is_same_file(*running, copy)) return {};
    if (copy_exists(copy) && service_has_this_version()) return {};

    auto client = net::make_http_client(300);
    if (!client) return std::unexpected(std::move(client.error()));
    const std::string url = net::launcher_executable_url();
    // This process's own file: another launch's download never shares it.
    const fs::path partial = installer::launcher_download_path(copy);
    if (win::path_exists(partial)) (void)win::remove_file(partial);
    const bool partial_left = win::path_exists(partial);

    if (auto downloaded = net::download_to_file(*client, url, partial); !downloaded) {
        if (classify(downloaded.error(), partial, partial_left) == DownloadFailure::Transfer)
            return downloaded;
        const std::string reason = downloaded.error().text();
        log::get(log::installer).warn("could not download launcher from {}: {}", url, reason);
        if (copy_exists(copy)) return {};
        return core::fail(
            fmt::format("no launcher cached locally and download from {} failed: {}", url, reason));
    }
    auto sealed = win::SealedFile::open(partial);
    if (!sealed) return std::unexpected(std::move(sealed.error()).context(fmt::format("opening {}", text_of(partial))));
    if (!sealed->starts_with("MZ")) {
        std::move(*sealed).remove();
        return core::fail("downloaded launcher is not a valid executable");
    }
    // Only the service's own signature makes a download the launcher copy that every link starts.
    if (auto trusted =
            win::require_signer(*sealed, "launcher", settings::launcher_signer, settings::launcher_signer_keys);
        !trusted) {
        std::move(*sealed).remove();
        if (!copy_exists(copy)) return trusted;
        log::get(log::installer).warn("{}; keeping existing copy", trusted.error().text());
        return {};
    }
    auto renamed = sealed->rename_to(copy, true);
    if (renamed) return {};
    if (copy_exists(copy)) {
        log::get(log::installer)
            .warn("could not replace launcher at {} ({}); keeping existing copy", text_of(copy),
                  renamed.error().text());
        std::move(*sealed).remove();
        return {};
    }
    std::move(*sealed).remove();
    return core::fail(fmt::format("renaming downloaded launcher into place at {}: {}", text_of(copy),
                                  renamed.error().text()));
}

}  // namespace

core::Result<void> refresh_launcher_copy(bool installer_mode) {
    const auto running = win::running_image_path();
    const bool download_mode = installer_mode || (running && is_download_mode_name(*running));

    auto copy = installer::launcher_copy();
    if (!copy) return std::unexpected(std::move(copy.error()));
    if (auto made = win::create_folders(copy->parent_path()); !made) return made;
    // One change of the launcher copy at a time, a self-update's or a refresh's: none of them ever sees another
    // one's files half-way. While another launch changes it, an existing copy is kept as that launch leaves it;
    // without one this launch waits for it.
    auto lock = lock_launcher_files(copy_exists(*copy) ? 0 : kLockWaitMilliseconds);
    if (!lock) {
        if (copy_exists(*copy)) {
            log::get(log::installer).info("another launch is updating the launcher copy; keeping it as it is");
            return {};
        }
        return core::fail(fmt::format("another launch is updating the launcher copy {}", text_of(*copy)));
    }
    return download_mode ? refresh_by_download(*copy, running) : refresh_by_copy(*copy, running);
}

}  // namespace korvale::setup
