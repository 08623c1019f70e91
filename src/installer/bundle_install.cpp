#include "installer/bundle_install.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "core/client_contract.h"
#include "core/forward_progress.h"
#include "core/log.h"
#include "core/text.h"
#include "installer/bundle_archive.h"
#include "installer/bundle_download.h"
#include "installer/bundle_repair.h"
#include "installer/bundle_update.h"
#include "installer/install_check.h"
#include "installer/install_layout.h"
#include "installer/install_lock.h"
#include "installer/installed_entries.h"
#include "installer/staged_update.h"
#include "installer/versions.h"
#include "net/endpoints.h"
#include "net/http_client.h"
#include "win/file_io.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

constexpr std::string_view kExtraStudioYears[] = {"2017"};
// A large install on a slow line takes minutes; a holder that is stuck longer than this is not waited for.
constexpr std::chrono::seconds kInstallWaitLimit{600};

std::string utf8(const fs::path& path) {
    return win::narrow(path.native());
}

std::string settings_file_content() {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<Settings>\r\n"
        "    <ContentFolder>content</ContentFolder>\r\n"
        "    <BaseUrl>{}</BaseUrl>\r\n"
        "</Settings>\r\n",
        net::website_origin());
}

// The steady clock keeps the logged durations right when the system time is changed during an
// install.
std::int64_t milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Fraction of the work done, from 0 to 1: 50 of 200 gives 0.25. A total of zero counts as
// finished, which also avoids dividing by zero, and a count beyond the total is held at 1. The
// division is done in double because a float cannot hold large byte counts exactly.
float share(std::uint64_t done, std::uint64_t total) {
    return total == 0
               ? 1.0F
               : std::min(1.0F, static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
}

// What every install ends with, however its files came: the settings file and the marker.
core::Result<void> finish_install(core::LauncherState& state, core::ClientKind kind, std::string_view client_year,
                                  std::string_view version, const fs::path& folder, const fs::path& partial) {
    win::test_hooks::pause_point("unpacked");
    win::remove_file(partial);

    if (auto written = write_settings_file(kind, folder); !written) return written;

    win::test_hooks::pause_point("marker");
    if (auto states = state_folder()) (void)win::create_folders(*states);
    if (auto marker = marker_file(kind, client_year)) (void)win::write_file_atomically(*marker, version);
    win::test_hooks::pause_point("marker-written");
    state.set_progress(0.97F);
    return {};
}

}  // namespace

core::Result<void> write_settings_file(core::ClientKind kind, const fs::path& folder) {
    if (kind != core::ClientKind::Player) return {};
    const fs::path settings = folder / fs::path(win::widen(core::contract::settings_file));
    if (win::path_exists(settings)) return {};
    if (auto written = win::write_file(settings, settings_file_content()); !written) {
        return std::unexpected(std::move(written.error()).context("writing AppSettings.xml"));
    }
    return {};
}

// An executable alone is not enough, because an interrupted install can leave one behind without a
// marker. A missing path or an unreadable marker counts as not installed. The marker's text is
// trimmed, so a line break after the version does not matter, but the rest must match exactly.
bool is_installed(core::ClientKind kind, std::string_view client_year, std::string_view version) {
    const auto executable = client_executable(kind, client_year);
    const auto marker = marker_file(kind, client_year);
    if (!executable || !marker || !win::path_exists(*executable)) return false;
    const auto text = win::read_file(*marker);
    return text && core::trim_unicode_whitespace(*text) == version;
}

// Looks at the executable and not at the marker, so repeating an interrupted install reads
// "Upgrading" once the executable is there.
std::string install_label(core::ClientKind kind, std::string_view client_year) {
    const auto executable = client_executable(kind, client_year);
    const bool present = executable && win::path_exists(*executable);
    return fmt::format("{} {} ...", present ? "Upgrading" : "Installing", core::display_name(kind));
}

core::Result<void> install_bundle(core::LauncherState& state, core::ClientKind kind,
                                  std::string_view client_year, std::string_view version) {
    const std::string_view name = core::display_name(kind);
    auto folder = install_folder(kind, client_year);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (auto made = win::create_folders(*folder); !made) {
        return std::unexpected(std::move(made.error()).context(fmt::format("creating {}", utf8(*folder))));
    }
    const fs::path partial = partial_download_path(*folder);
    const std::string url = net::bundle_url(kind, client_year, version);
    core::ForwardProgress progress(state);

    // Downloads into the partial file and checks it: nothing reaches the install folder before this passed.
    const auto fetch = [&]() -> core::Result<BundleDownload> {
        auto downloaded = download_bundle(url, version, partial, [&](std::uint64_t got, std::uint64_t total) {
            progress.show(0.7F * share(got, total));
            win::test_hooks::pause_point("download");
        });
        if (!downloaded) {
            return std::unexpected(
                std::move(downloaded.error()).context(fmt::format("downloading {} bundle", name)));
        }
        progress.show(0.7F);
        win::test_hooks::pause_point("downloaded");
        if (auto archive = keep_if_zip_archive(partial); !archive)
            return std::unexpected(std::move(archive.error()));
        return downloaded;
    };
    auto& log = log::get(log::installer);
    const auto marker = marker_file(kind, client_year);
    if (!marker) return std::unexpected(marker.error());
    InstalledEntries entries(entry_record_path(*marker), *folder);
    // Unpacking changes the folder in place: until the marker is written again it must not claim any
    // version, or an interrupted upgrade would later pass as the old build (offline start, same version).
    const auto drop_marker = [&] { win::remove_file(*marker); };

    // An install reads the bundle's directory first and fetches only the files that differ, unpacking them as
    // they arrive (on a first install: the whole body as it streams in); a download of this very bundle that
    // an earlier run began continues whole. What an earlier run left of another URL or version is of no use.
    const bool continuing = continues_download(partial, url, version);
    if (!continuing && win::path_exists(resume_record_path(partial))) {
        log.debug("the partial download beside {} is of another bundle; reading {} in parts", utf8(*folder), url);
        discard_partial_download(partial);
    }
    if (!continuing) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = install_by_ranges({.url = url,
                                          .label = fmt::format("{} {}", name, client_year),
                                          .partial = partial,
                                          .folder = *folder,
                                          .entries = &entries,
                                          .progress = [&](float value) { progress.show(value); },
                                          .before_first_write = drop_marker});
        if (outcome.result) {
            log.debug("{} bundle installed from its changed parts in {} ms", name, milliseconds_since(start));
            return finish_install(state, kind, client_year, version, *folder, partial);
        }
        if (outcome.fall_back) {
            log.warn("the {} bundle could not be read in parts ({}); downloading it whole", name,
                     outcome.result.error().text());
        } else {
            // The parts' checks judge bytes that a cache or mirror may have mixed up with others under the
            // right ranges: the whole bundle once, as a resumed download that fails them is fetched again.
            log.warn("the {} bundle's parts could not be unpacked ({}); downloading it whole", name,
                     outcome.result.error().text());
        }
        discard_partial_download(partial);
    }

    const auto download_start = std::chrono::steady_clock::now();
    auto fetched = fetch();
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    log.debug("{} bundle downloaded in {} ms", name, milliseconds_since(download_start));

    drop_marker();
    UnpackOptions options;
    options.after_entry = [&progress](std::size_t done, std::size_t total) {
        progress.show(0.7F + 0.25F * share(done, total));
    };
    options.written = [&entries](const PlannedFile& entry) {
        entries.written(entry.target, entry.data.size, entry.data.crc);
    };
    const auto unpack = [&] { return unpack_bundle_archive(partial, *folder, options); };
    const auto unpack_start = std::chrono::steady_clock::now();
    auto unpacked = unpack();
    if (!unpacked && fetched->resumed) {
        // The archive's checks judge the joined bytes: a resumed archive failing them is fetched whole once.
        log.warn("the resumed {} bundle could not be unpacked ({}); downloading it again from the beginning",
                 name, unpacked.error().text());
        discard_partial_download(partial);
        fetched = fetch();
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        unpacked = unpack();
    }
    if (!unpacked) {
        return std::unexpected(
            std::move(unpacked.error()).context(fmt::format("extracting {} bundle", name)));
    }
    entries.save();
    log.debug("{} bundle unpacked in {} ms", name, milliseconds_since(unpack_start));
    return finish_install(state, kind, client_year, version, *folder, partial);
}

core::Result<bool> ensure_installed(core::LauncherState& state, core::ClientKind kind,
                                    std::string_view client_year, float start, float skipped) {
    const std::string_view name = core::display_name(kind);
    auto version = resolve_version(kind, client_year);
    if (!version) {
        return std::unexpected(std::move(version.error())
                                   .context(fmt::format("resolving version for {} {}", name, client_year)));
    }
    auto& log = log::get(log::launcher);
    log.info("{} {} target version: {}", name, client_year, *version);
    // Whether the build is on disk, and whole by its record; the first look takes the check begun at start-up.
    bool first_look = true;
    bool damaged = false;
    const auto already_there = [&] {
        damaged = false;
        if (!is_installed(kind, client_year, *version)) return false;
        const auto waited_from = std::chrono::steady_clock::now();
        const InstallCheck check = first_look ? take_recorded_files_check(kind, client_year)
                                              : check_recorded_files(kind, client_year);
        first_look = false;
        log.debug("{} {}: {} recorded files checked against their folders' listings in {} us ({} us waited for)",
                  name, client_year, check.recorded, check.took.count(),
                  std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - waited_from)
                      .count());
        if (check.differing > 0) {
            log.info("{} {} at {}: {} of {} recorded files are missing or changed; repairing it", name, client_year,
                     *version, check.differing, check.recorded);
            damaged = true;
            return false;
        }
        log.info("{} {} already at {}, skipping download", name, client_year, *version);
        state.set_progress(skipped);
        return true;
    };
    if (already_there()) return false;
    // Another launch may be installing this very kind and year: wait for it, then use what it left.
    auto lock = wait_for_install_lock(state, kind, client_year, kInstallWaitLimit);
    if (!lock) return std::unexpected(std::move(lock.error()));
    first_look = false;  // what another launch did meanwhile is not in the check begun at start-up
    // An update that an earlier run staged and began to move in is finished before the build is judged.
    if (auto finished = finish_staged_update(kind, client_year); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    if (already_there()) return false;
    if (damaged) {
        // Something removed or changed files of the build since they were written: mended before the start.
        state.set_status(core::LaunchPhase::Installing, fmt::format("Repairing {} ...", name), start);
        core::ForwardProgress progress(state);
        auto repaired = repair_build({kind, std::string(client_year), *version}, RepairCheck::Record,
                                     [&](float value) { progress.show(value); });
        if (!repaired) {
            return std::unexpected(
                std::move(repaired.error()).context(fmt::format("repairing {} {}", name, client_year)));
        }
        log.info("{} {}: repaired {} of {} files", name, client_year, repaired->repaired, repaired->checked);
        state.set_progress(0.97F);
        return true;
    }
    state.set_status(core::LaunchPhase::Installing, install_label(kind, client_year), start);
    if (auto installed = install_bundle(state, kind, client_year, *version); !installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return true;
}

core::Result<bool> install_client(core::LauncherState& state, core::ClientKind kind,
                                  std::string_view client_year, float from, float to) {
    auto installed = ensure_installed(state, kind, client_year, from, to);
    if (installed) state.set_progress(to);
    return installed;
}

bool install_extra_studio_years(core::LauncherState& state, std::string_view client_year, float from,
                                float to) {
    bool any = false;
    for (const std::string_view year : kExtraStudioYears) {
        if (year == client_year) continue;
        auto installed = install_client(state, core::ClientKind::Studio, year, from, to);
        if (!installed) {
            log::get(log::launcher)
                .warn("installing {} Studio failed (non-fatal): {}", year, installed.error().text());
        }
        any = any || installed.value_or(false);
    }
    return any;
}

}  // namespace korvale::installer
