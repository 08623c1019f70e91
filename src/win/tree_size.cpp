/*
 * Adds up file sizes by recursing into subfolders, skipping links before the folder test so that
 * none can lead the walk in circles.
 */
#include "win/tree_size.h"

#include "win/directory_listing.h"

namespace korvale::win {

std::uint64_t tree_size(const std::filesystem::path& folder) {
    const auto listed = list_directory(folder);
    if (!listed) return 0;
    std::uint64_t total = 0;
    for (const auto& entry : *listed) {
        if (entry.is_link) continue;
        total += entry.is_folder ? tree_size(folder / entry.name) : entry.size;
    }
    return total;
}

}  // namespace korvale::win
