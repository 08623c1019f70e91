#pragma once
// Unpacking a downloaded bundle archive over an install folder.

#include <cstddef>
#include <filesystem>
#include <functional>

#include "core/error.h"

namespace korvale::installer {

// Writes each entry that has a safe relative path below the destination, in archive order, replacing files
// of the same name, and calls after_entry with the entry's index + 1 and the number of entries after each;
// entries without a safe path are skipped unreported. Stops at the first error; what was written stays.
core::Result<void> unpack_bundle_archive(
    const std::filesystem::path& archive, const std::filesystem::path& destination,
    const std::function<void(std::size_t done, std::size_t total)>& after_entry);

}  // namespace korvale::installer
