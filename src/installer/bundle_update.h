#pragma once
// Installing a bundle by fetching only what the install folder lacks: the archive's directory first, then the
// byte ranges of the entries whose files differ, unpacked as their bytes arrive.

#include <filesystem>
#include <functional>
#include <string>

#include "core/error.h"
#include "installer/installed_entries.h"

namespace korvale::installer {

struct RangeInstall {
    std::string url;
    std::string label;                 // "Korvale 2021", for the record of what the update needs
    std::filesystem::path partial;     // holds the fetched parts at their offsets in the bundle
    std::filesystem::path folder;      // the install folder
    InstalledEntries* entries = nullptr;
    std::function<void(float)> progress;  // absolute fractions, 0 to 0.95
    std::function<void()> before_first_write;
};

struct RangeInstallOutcome {
    core::Result<void> result;
    // The bundle could not be read in parts (the server, the answers, the directory): the whole-file path
    // should install it. Whatever was written came from this very bundle, checked entry by entry.
    bool fall_back = false;
};

RangeInstallOutcome install_by_ranges(const RangeInstall& install);

}  // namespace korvale::installer
