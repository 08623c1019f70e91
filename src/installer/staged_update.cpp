#include "installer/staged_update.h"

#include <windows.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/staged_journal.h"
#include "installer/bundle_archive.h"
#include "installer/bundle_download.h"
#include "installer/bundle_install.h"
#include "installer/bundle_update.h"
#include "installer/install_layout.h"
#include "installer/installed_entries.h"
#include "net/endpoints.h"
#include "win/file_io.h"
#include "win/file_moves.h"
#include "win/test_hooks.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

// Where a staged update keeps its parts, beside the install folder.
struct StagedPaths {
    fs::path folder;   // the install folder
    fs::path marker;   // its version marker
    fs::path root;     // "<year>.staged"
    fs::path files;    // the staged files, by their names below the install folder
    fs::path record;   // the entry record the install has once they are moved
    fs::path journal;  // written last: from then on the update is finished, not discarded
};

core::Result<StagedPaths> staged_paths(core::ClientKind kind, std::string_view client_year) {
    auto folder = install_folder(kind, client_year);
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto marker = marker_file(kind, client_year);
    if (!marker) return std::unexpected(std::move(marker.error()));
    const fs::path root = staged_update_path(*folder);
    return StagedPaths{*folder, *marker, root, root / L"files", root / L"entries", root / L"journal"};
}

std::string utf8(const fs::path& path) {
    return win::narrow(path.native());
}

// True when the file has the size and last-write time it was staged with: the staged file, moved.
bool moved_in(const fs::path& file, const core::RecordedEntry& staged) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const std::uint64_t time = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                               data.ftLastWriteTime.dwLowDateTime;
    return size == staged.size && time == staged.write_time;
}

void remove_staged(const StagedPaths& paths) {
    if (auto removed = win::remove_tree(paths.root); !removed) {
        log::get(log::installer).warn("could not fully remove {}: {}", utf8(paths.root), removed.error().text());
    }
}

// Only renames on one volume from here on: the marker goes, each staged file replaces its target, then the
// record, the settings file and the marker take the new version, and the staged folder goes. Run again from the
// journal after a stop, it skips the moves already made.
core::Result<void> move_in(core::ClientKind kind, const StagedPaths& paths, const core::StagedJournal& journal) {
    win::remove_file(paths.marker);
    // The bundle's folders, the empty ones too, as unpacking it over the install would leave them.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(paths.files, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        const fs::path folder = paths.folder / it->path().lexically_relative(paths.files);
        if (auto made = win::create_folders(folder); !made) {
            return std::unexpected(std::move(made.error()).context(fmt::format("creating {}", utf8(folder))));
        }
    }
    for (const auto& move : journal.moves) {
        const fs::path name(win::widen(move.name));
        const fs::path from = paths.files / name;
        const fs::path to = paths.folder / name;
        if (!win::path_exists(from)) {
            if (moved_in(to, move)) continue;
            return core::fail(fmt::format("{} is neither staged nor in place", move.name));
        }
        if (auto made = win::create_folders(to.parent_path()); !made) {
            return std::unexpected(
                std::move(made.error()).context(fmt::format("creating {}", utf8(to.parent_path()))));
        }
        if (auto renamed = win::rename_file(from, to); !renamed) {
            return std::unexpected(std::move(renamed.error()).context(fmt::format("moving {} in", move.name)));
        }
        win::test_hooks::pause_point("staged-move");
    }
    if (win::path_exists(paths.record)) {
        // Bookkeeping only: a record that cannot be replaced costs the next update some reads.
        (void)win::rename_file(paths.record, entry_record_path(paths.marker));
    }
    if (auto written = write_settings_file(kind, paths.folder); !written) return std::unexpected(written.error());
    if (auto states = state_folder()) (void)win::create_folders(*states);
    if (auto written = win::write_file_atomically(paths.marker, journal.version); !written) {
        return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", utf8(paths.marker))));
    }
    remove_staged(paths);
    return {};
}

// The bundle downloaded whole (a server that cannot give parts), then the same choice of files staged from it.
core::Result<std::size_t> stage_from_whole_bundle(const RangeInstall& install, std::string_view version) {
    auto downloaded = download_bundle(install.url, version, install.partial, [](std::uint64_t, std::uint64_t) {
        win::test_hooks::pause_point("download");
    });
    if (!downloaded) return std::unexpected(std::move(downloaded.error()).context("downloading the bundle"));
    if (auto archive = keep_if_zip_archive(install.partial); !archive)
        return std::unexpected(std::move(archive.error()));
    auto planned = plan_bundle(install.partial, install.staging);
    if (!planned) return std::unexpected(std::move(planned.error()).context("extracting the bundle"));
    if (planned->refused) return std::unexpected(planned->refused->second.context("extracting the bundle"));
    const NeededFiles needed = needed_files(*planned, *install.entries);
    log::get(log::installer)
        .info("{}: {} of {} files {}", install.label, needed.needed, needed.files, install.needs);
    UnpackOptions options;
    options.wanted = &needed.wanted;
    options.written = [&](const PlannedFile& entry) {
        install.entries->staged(entry.target, planned->root + entry.target, entry.data.size, entry.data.crc);
        win::test_hooks::pause_point("staged-file");
    };
    if (auto unpacked = unpack_planned(*planned, install.partial, options); !unpacked) {
        return std::unexpected(std::move(unpacked.error()).context("extracting the bundle"));
    }
    return needed.needed;
}

// The needed files staged, each checked as it was written; the number staged.
core::Result<std::size_t> stage(const RangeInstall& install, std::string_view version) {
    auto& log = log::get(log::installer);
    // A whole download of this very bundle that an earlier run began is continued whole.
    if (!continues_download(install.partial, install.url, version)) {
        discard_partial_download(install.partial);
        auto outcome = install_by_ranges(install);
        if (outcome.result) return outcome.needed;
        log.warn("the {} bundle could not be {} ({}); downloading it whole", install.label,
                 outcome.fall_back ? "read in parts" : "staged from its parts", outcome.result.error().text());
        discard_partial_download(install.partial);
        // The whole bundle decides anew: what the parts staged may be of another bundle under the same URL.
        install.entries->forget_staged();
        if (auto removed = win::remove_tree(install.staging); !removed) return std::unexpected(removed.error());
    }
    return stage_from_whole_bundle(install, version);
}

}  // namespace

core::Result<bool> finish_staged_update(core::ClientKind kind, std::string_view client_year) {
    auto paths = staged_paths(kind, client_year);
    if (!paths) return std::unexpected(std::move(paths.error()));
    if (!win::path_exists(paths->root)) return false;
    auto& log = log::get(log::installer);
    const std::string label = fmt::format("{} {}", core::display_name(kind), client_year);
    const auto text = win::read_file(paths->journal);
    if (!text) {
        log.info("{}: removing what an update staged in {} before it was cut off", label, utf8(paths->root));
        remove_staged(*paths);
        return false;
    }
    const auto journal = core::parse_staged_journal(*text);
    if (!journal) {
        log.warn("{}: the journal of the update staged in {} cannot be read; removing what was staged", label,
                 utf8(paths->root));
        remove_staged(*paths);
        return false;
    }
    log.info("{}: finishing the update to {} that an earlier run staged and began to move in ({} files)", label,
             journal->version, journal->moves.size());
    if (auto moved = move_in(kind, *paths, *journal); !moved) {
        // Given up rather than tried on every launch: without its marker the install is then mended by the next
        // install, which fetches what it lacks, as after any update cut off.
        log.warn("{}: the update to {} cannot be finished ({}); removing what was staged", label, journal->version,
                 moved.error().text());
        remove_staged(*paths);
        return false;
    }
    log.info("{} is at {}: the staged update is in place", label, journal->version);
    return true;
}

std::vector<std::pair<core::ClientKind, std::string>> staged_updates() {
    std::vector<std::pair<core::ClientKind, std::string>> staged;
    for (const auto kind : {core::ClientKind::Player, core::ClientKind::Studio}) {
        const auto folder = kind_folder(kind);
        if (!folder) continue;
        std::error_code ec;
        for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& path = it->path();
            std::error_code kind_ec;
            if (path.extension() != L".staged" || !it->is_directory(kind_ec)) continue;
            staged.emplace_back(kind, win::narrow(path.stem().native()));
        }
    }
    return staged;
}

core::Result<void> install_staged(core::ClientKind kind, std::string_view client_year, std::string_view version) {
    if (auto finished = finish_staged_update(kind, client_year); !finished) {
        return std::unexpected(std::move(finished.error()));
    }
    auto paths = staged_paths(kind, client_year);
    if (!paths) return std::unexpected(std::move(paths.error()));
    if (auto made = win::create_folders(paths->files); !made) {
        return std::unexpected(std::move(made.error()).context(fmt::format("creating {}", utf8(paths->files))));
    }
    const std::string label = fmt::format("{} {}", core::display_name(kind), client_year);
    InstalledEntries entries(entry_record_path(paths->marker), paths->folder);
    const RangeInstall install{.url = net::bundle_url(kind, client_year, version),
                               .label = label,
                               .partial = partial_download_path(paths->folder),
                               .folder = paths->folder,
                               .staging = paths->files,
                               .entries = &entries,
                               .progress = nullptr,
                               .before_first_write = nullptr};
    auto staged = stage(install, version);
    if (!staged) return std::unexpected(std::move(staged.error()));
    win::remove_file(install.partial);

    core::StagedJournal journal{std::string(version), entries.staged_files()};
    if (journal.moves.size() != *staged) {
        return core::fail(fmt::format("{} files were staged, but {} could be noted", *staged, journal.moves.size()));
    }
    const auto text = core::format_staged_journal(journal);
    if (!text) return core::fail("the staged files cannot be written in a journal");
    if (auto saved = entries.save_staged(paths->record); !saved) {
        return std::unexpected(std::move(saved.error()).context(fmt::format("writing {}", utf8(paths->record))));
    }
    win::test_hooks::pause_point("staged");
    if (auto written = win::write_file_atomically(paths->journal, *text); !written) {
        return std::unexpected(std::move(written.error()).context(fmt::format("writing {}", utf8(paths->journal))));
    }
    win::test_hooks::pause_point("staged-journal");
    log::get(log::installer).info("{}: {} files of {} staged; moving them into the install", label, *staged, version);
    // Cut off here, the journal stays for whoever takes the install next to finish the moves.
    return core::with_context(move_in(kind, *paths, journal), "moving the staged files in");
}

}  // namespace korvale::installer
