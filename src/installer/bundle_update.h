#pragma once
// Installing a bundle by fetching only what the install folder lacks: the archive's directory first, then the
// byte ranges of the entries whose files differ, unpacked as their bytes arrive.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "installer/bundle_archive.h"
#include "installer/installed_entries.h"

namespace korvale::installer {

struct RangeInstall {
    std::string url;
    std::string label;                 // "Korvale 2021", for the record of what the update needs
    std::string_view needs = "changed";  // how that record calls the files fetched: "3 of 61 files changed"
    std::filesystem::path partial;     // holds the fetched parts at their offsets in the bundle
    std::filesystem::path folder;      // the install folder
    // When set, the needed files are written below this folder by their names in the install folder, which is
    // then only read, and the entry record is left to the caller.
    std::filesystem::path staging = {};
    InstalledEntries* entries = nullptr;
    std::function<void(float)> progress;  // absolute fractions, 0 to 0.95
    std::function<void()> before_first_write;  // only when a file is to be written
};

struct RangeInstallOutcome {
    core::Result<void> result;
    // The bundle could not be read in parts (the server, the answers, the directory): the whole-file path
    // should install it. Whatever was written came from this very bundle, checked entry by entry.
    bool fall_back = false;
    // Of the bundle's files (the last entry of each name), how many the folder did not hold; known once the
    // directory was read.
    std::size_t needed = 0;
    std::size_t files = 0;
};

RangeInstallOutcome install_by_ranges(const RangeInstall& install);

// Which of the bundle's files the folder lacks, by the record and the files themselves.
struct NeededFiles {
    std::vector<bool> wanted;  // by the plan's entries: the last entry of each name that the folder lacks
    std::size_t needed = 0;
    std::size_t files = 0;  // the bundle's files: the last entry of each name
};
NeededFiles needed_files(const BundlePlan& plan, InstalledEntries& entries);

}  // namespace korvale::installer
