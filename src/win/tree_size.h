#pragma once
// How many bytes the files below a folder hold.

#include <cstdint>
#include <filesystem>

namespace korvale::win {

// The sizes of every file below the folder added up, links not followed; what cannot be listed counts as
// nothing. An estimate for the player's eyes, never a check.
std::uint64_t tree_size(const std::filesystem::path& folder);

}  // namespace korvale::win
