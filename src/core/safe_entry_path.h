#pragma once
// Which archive entry names may be written below an install folder.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// The entry's name itself when, read with Windows path rules, it stays inside the folder it is unpacked to;
// none for a NUL, a drive, UNC or device prefix, a leading separator, or a ".." above the top.
std::optional<std::string> safe_relative_path(std::string_view entry_name);

// True when the stored name ends with "/" or "\".
bool is_folder_entry(std::string_view name);

}  // namespace korvale::core
