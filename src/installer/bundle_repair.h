#pragma once
// Mending an install in place: every file of its installed version's bundle checked by its content, and only
// the damaged and missing ones fetched again.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/client_kind.h"
#include "core/error.h"

namespace korvale::installer {

// One install, by the marker that names its version.
struct InstalledBuild {
    core::ClientKind kind = core::ClientKind::Player;
    std::string client_year;
    std::string version;
};

// Every kind and year whose marker names a plausible version, players first, by year.
std::vector<InstalledBuild> installed_builds();

struct RepairCount {
    std::size_t repaired = 0;  // files that were damaged or missing, now written from the bundle
    std::size_t checked = 0;   // files of the bundle
};

// How a repair tells a whole file: by the CRC-32 of its content (the repair the player asks for), or as an
// update does, trusting a record line while the file's size and last-write time match it (a launch's repair,
// which the record's lines that no longer match sent there).
enum class RepairCheck : std::uint8_t { Contents, Record };

// Reads the bundle's directory by range (the whole bundle where it cannot be read in parts), checks each of
// its files by size and CRC-32, writes the ones that differ or are missing, and writes the entry record anew
// with the bundle's files alone. The marker goes while files are written and comes back when all are, as in
// an update. Progress: absolute fractions, 0 to 0.95.
core::Result<RepairCount> repair_build(const InstalledBuild& build, RepairCheck check,
                                       const std::function<void(float)>& progress);

}  // namespace korvale::installer
