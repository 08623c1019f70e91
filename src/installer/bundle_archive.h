#pragma once
// Unpacking a downloaded bundle archive over an install folder.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/error.h"

namespace korvale::installer {

// Writes each entry that has a safe relative path below the destination, replacing files of the same name (of
// two entries with one name, the later one wins), and calls after_entry with the entry's index + 1 and the
// number of entries for each, in archive order, once it and every entry before it are written; entries
// without a safe path are skipped unreported. Entries are written on several threads. Stops at the first
// failing entry: every entry before it is written, later ones may be; what was written stays.
core::Result<void> unpack_bundle_archive(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    const std::function<void(std::size_t done, std::size_t total)>& after_entry);

}  // namespace korvale::installer
