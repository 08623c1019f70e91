#include "installer/versions.h"

#include <windows.h>

#include "core/log.h"
#include "core/text.h"
#include "core/version_text.h"
#include "installer/install_layout.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "net/prefetch.h"
#include "win/file_io.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

// Applies to the requests made ahead as well as to those made on the spot.
constexpr int version_timeout_seconds = 15;

core::Result<std::string> fetch_version(std::string_view url, std::string_view implausible) {
    // An answer asked for ahead is taken as if it had been asked for now.
    auto text = [&]() -> core::Result<std::string> {
        if (auto prefetched = net::take_prefetched(url)) return std::move(*prefetched);
        auto client = net::make_http_client(version_timeout_seconds);
        if (!client) return std::unexpected(std::move(client.error()));
        return net::fetch_text(*client, url);
    }();
    if (!text) return text;
    if (!core::is_plausible_version(*text)) return core::fail(std::string(implausible));
    return std::string(core::trim_unicode_whitespace(*text));
}

// A missing or unreadable file reads as the empty text.
std::string read_trimmed(const fs::path& file) {
    auto content = win::read_file(file);
    return content ? std::string(core::trim_unicode_whitespace(*content)) : std::string();
}

std::string utf8(const fs::path& path) {
    return win::narrow(path.native());
}

core::Result<void> check_global_version(core::LauncherState& state) {
    auto& log = log::get(log::installer);
    auto fresh = fetch_version(net::global_version_url(), "server returned an implausible global version");
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto file = global_version_file();
    if (!file) return std::unexpected(std::move(file.error()));
    const std::string stored = read_trimmed(*file);
    if (stored == *fresh) return {};

    if (!stored.empty()) {
        log.warn("global version changed ({} -> {}); wiping all installs", stored, *fresh);
        state.set_status_text("Updating Korvale to a new version ...");
        // The markers go first: a wipe cut short must not leave one claiming a half-removed build.
        if (auto states = state_folder()) {
            std::error_code ec;
            for (fs::directory_iterator it(*states, ec), end; !ec && it != end; it.increment(ec)) {
                if (!it->path().filename().native().starts_with(L"LATEST-")) continue;
                win::test_hooks::pause_point("wipe-marker");
                win::remove_file(it->path());
            }
        }
        for (const auto kind : {core::ClientKind::Player, core::ClientKind::Studio}) {
            auto folder = kind_folder(kind);
            if (!folder || !win::path_exists(*folder)) continue;
            log.info("removing {}", utf8(*folder));
            win::test_hooks::pause_point("wipe-folder");
            if (auto removed = win::remove_tree(*folder); !removed) {
                log.warn("could not fully remove {}: {}", utf8(*folder), removed.error().text());
            }
        }
    }

    win::test_hooks::pause_point("global-version");
    if (auto states = state_folder()) (void)win::create_folders(*states);
    if (auto written = win::write_file_atomically(*file, *fresh); !written) {
        return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", utf8(*file))));
    }
    return {};
}

}  // namespace

core::Result<std::string> service_version(core::ClientKind kind, std::string_view client_year) {
    return fetch_version(net::version_file_url(kind, client_year), "server returned an implausible version string");
}

core::Result<GlobalVersions> global_versions() {
    auto fresh = fetch_version(net::global_version_url(), "server returned an implausible global version");
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    auto file = global_version_file();
    if (!file) return std::unexpected(std::move(file.error()));
    return GlobalVersions{read_trimmed(*file), std::move(*fresh)};
}

core::Result<std::string> resolve_version(core::ClientKind kind, std::string_view client_year) {
    auto online = service_version(kind, client_year);
    if (online) return online;
    log::get(log::installer)
        .warn("could not reach setup endpoint for {} {}: {}", core::display_name(kind), client_year,
              online.error().text());
    // The marker only ever names a build that is completely on disk, so it is a safe offline answer.
    if (auto marker = marker_file(kind, client_year)) {
        if (std::string cached = read_trimmed(*marker); !cached.empty()) return cached;
    }
    return std::unexpected(std::move(online.error()).context("no cached version available either"));
}

void prefetch_versions(core::ClientKind kind, std::string_view client_year) {
    net::prefetch_text(net::global_version_url(), version_timeout_seconds);
    net::prefetch_text(net::version_file_url(kind, client_year), version_timeout_seconds);
}

// Returns normally on failure too, so a start without a connection carries on with what is
// installed.
void enforce_global_version(core::LauncherState& state) {
    if (auto checked = check_global_version(state); !checked) {
        log::get(log::launcher).warn("global version enforcement skipped: {}", checked.error().text());
    }
}

}  // namespace korvale::installer
