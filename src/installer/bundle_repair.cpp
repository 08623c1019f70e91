/*
 * Finds installed builds by their marker files and mends one of them in place. repair_build first
 * tries install_by_ranges, which fetches just the byte ranges of files that fail the check, and
 * turns to repair_from_whole_bundle when the bundle can't be read in parts or a whole download was
 * left unfinished. Both paths share one InstalledEntries record, one partial file and the
 * drop_marker callback. The marker goes before the first file is written and returns last, after
 * the settings file, so a repair that breaks off in between leaves no marker.
 */
#include "installer/bundle_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/log.h"
#include "core/text.h"
#include "core/version_text.h"
#include "installer/bundle_archive.h"
#include "installer/bundle_download.h"
#include "installer/bundle_install.h"
#include "installer/bundle_update.h"
#include "installer/install_layout.h"
#include "installer/installed_entries.h"
#include "net/endpoints.h"
#include "win/file_io.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

// The client years an install can have.
constexpr int first_year = 2008;
// Both ends are included, so installed_builds tries 23 years for each kind and doesn't find an
// install outside them.
constexpr int last_year = 2030;

// A total of zero counts as done, which also avoids dividing by it; 3 of 4 gives 0.75, and more
// than the total is held at 1.
float share(std::uint64_t done, std::uint64_t total) {
    return total == 0
               ? 1.0F
               : std::min(1.0F, static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
}

// The whole bundle, then the same check of every file against its directory: the way of a server that cannot
// give parts.
core::Result<RepairCount> repair_from_whole_bundle(const InstalledBuild& build, const std::string& url,
                                                   const fs::path& partial, const fs::path& folder,
                                                   InstalledEntries& entries, const std::function<void()>& drop_marker,
                                                   const std::function<void(float)>& progress) {
    const std::string_view name = core::display_name(build.kind);
    auto downloaded = download_bundle(url, build.version, partial, [&](std::uint64_t got, std::uint64_t total) {
        progress(0.7F * share(got, total));
        win::test_hooks::pause_point("download");
    });
    if (!downloaded) {
        return std::unexpected(std::move(downloaded.error()).context(fmt::format("downloading {} bundle", name)));
    }
    progress(0.7F);
    if (auto archive = keep_if_zip_archive(partial); !archive)
        return std::unexpected(std::move(archive.error()));
    const std::string extracting = fmt::format("extracting {} bundle", name);
    auto planned = plan_bundle(partial, folder);
    if (!planned) return std::unexpected(std::move(planned.error()).context(extracting));
    // A refused plan ends the repair here, before drop_marker, so the marker and the installed
    // files stay as they were.
    if (planned->refused) return std::unexpected(planned->refused->second.context(extracting));
    const NeededFiles needed = needed_files(*planned, entries);
    const RepairCount count{needed.needed, needed.files};
    log::get(log::installer)
        .info("{} {}: {} of {} files damaged or missing", name, build.client_year, count.repaired, count.checked);
    if (count.repaired > 0) {
        drop_marker();
        UnpackOptions options;
        // Points into needed, which must therefore outlive the unpack_planned call below.
        options.wanted = &needed.wanted;
        options.after_entry = [&](std::size_t done, std::size_t total) {
            // Unpacking takes the bar from 0.7 to 0.95: 10 of 40 entries gives 0.7 + 0.25 * 0.25 =
            // 0.7625.
            progress(0.7F + 0.25F * share(done, total));
        };
        options.written = [&entries](const PlannedFile& entry) {
            entries.written(entry.target, entry.data.size, entry.data.crc);
        };
        if (auto unpacked = unpack_planned(*planned, partial, options); !unpacked) {
            return std::unexpected(std::move(unpacked.error()).context(extracting));
        }
    }
    // Reached with nothing repaired too, but not after a failed unpacking, which returns above.
    entries.save();
    return count;
}

}  // namespace

std::vector<InstalledBuild> installed_builds() {
    std::vector<InstalledBuild> builds;
    for (const core::ClientKind kind : {core::ClientKind::Player, core::ClientKind::Studio}) {
        for (int year = first_year; year <= last_year; ++year) {
            const std::string client_year = std::to_string(year);
            const auto marker = marker_file(kind, client_year);
            if (!marker) continue;
            const auto text = win::read_file(*marker);
            if (!text) continue;
            // The version goes into the bundle's URL and back into the marker, so a trailing line
            // break must not stay in it.
            const std::string version(core::trim_unicode_whitespace(*text));
            if (core::is_plausible_version(version)) builds.push_back({kind, client_year, version});
        }
    }
    return builds;
}

core::Result<RepairCount> repair_build(const InstalledBuild& build, RepairCheck check,
                                       const std::function<void(float)>& progress) {
    const std::string_view name = core::display_name(build.kind);
    auto folder = install_folder(build.kind, build.client_year);
    if (!folder) return std::unexpected(std::move(folder.error()));
    if (auto made = win::create_folders(*folder); !made) {
        return std::unexpected(
            std::move(made.error()).context(fmt::format("creating {}", win::narrow(folder->native()))));
    }
    auto marker = marker_file(build.kind, build.client_year);
    if (!marker) return std::unexpected(std::move(marker.error()));
    const fs::path partial = partial_download_path(*folder);
    const std::string url = net::bundle_url(build.kind, build.client_year, build.version);
    InstalledEntries entries(entry_record_path(*marker), *folder);
    // Must be set before either path runs, since needed_files asks entries about each file.
    if (check == RepairCheck::Contents) entries.check_contents();
    // While files are written the folder holds no whole build: no marker may claim one, as in an update.
    bool dropped = false;
    // May run twice, once for each path. The flag stays set even if the whole-bundle path then
    // finds nothing left to repair, so the marker still comes back.
    const std::function<void()> drop_marker = [&] {
        win::remove_file(*marker);
        dropped = true;
    };

    // install_by_ranges opens the partial file with CREATE_ALWAYS, which would empty an unfinished
    // whole download; a resume record therefore skips it.
    auto count = [&]() -> core::Result<RepairCount> {
        // A whole download that an earlier run began is continued whole.
        if (!win::path_exists(resume_record_path(partial))) {
            auto outcome = install_by_ranges({.url = url,
                                              .label = fmt::format("{} {}", name, build.client_year),
                                              .needs = "damaged or missing",
                                              .partial = partial,
                                              .folder = *folder,
                                              .entries = &entries,
                                              .progress = progress,
                                              .before_first_write = drop_marker});
            // With no staging folder given, install_by_ranges has already saved the entry record.
            if (outcome.result) return RepairCount{outcome.needed, outcome.files};
            // Here the parts arrived but unpacking failed, so the whole bundle isn't tried.
            if (!outcome.fall_back) {
                return std::unexpected(
                    std::move(outcome.result.error()).context(fmt::format("extracting {} bundle", name)));
            }
            log::get(log::installer)
                .warn("the {} bundle could not be read in parts ({}); downloading it whole", name,
                      outcome.result.error().text());
            // The range attempt may leave a file of the bundle's full size with gaps in it, which
            // must not pass for the start of a whole download.
            discard_partial_download(partial);
        }
        return repair_from_whole_bundle(build, url, partial, *folder, entries, drop_marker, progress);
    }();
    if (!count) return count;
    win::remove_file(partial);
    if (auto written = write_settings_file(build.kind, *folder); !written) return std::unexpected(written.error());
    // If no file was written, the marker was never removed and needs no rewriting.
    if (dropped) {
        if (auto written = win::write_file_atomically(*marker, build.version); !written) {
            return std::unexpected(std::move(written.error())
                                       .context(fmt::format("writing {}", win::narrow(marker->native()))));
        }
    }
    // The whole-bundle path stops at 0.7 when nothing needed repair; this brings both paths to the
    // same end.
    progress(0.95F);
    return count;
}

}  // namespace korvale::installer
