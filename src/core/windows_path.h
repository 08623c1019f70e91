#pragma once
// Comparing Windows paths as the file system does: "\" and "/" alike, letters without regard to case.

#include <string_view>

namespace korvale::core {

// True when both texts name the same path. Case is folded for ASCII letters only, which is what the
// install root's own names need; a trailing separator does not count.
bool same_windows_path(std::string_view a, std::string_view b);

// True when the path lies below the folder (not the folder itself). A "\\?\" prefix on either side does
// not count.
bool is_below_windows_folder(std::string_view path, std::string_view folder);

}  // namespace korvale::core
