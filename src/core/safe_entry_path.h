#pragma once
// Which archive entry names may be written below an install folder.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// The entry's name itself when, read with Windows path rules, it stays inside the folder it is unpacked to and
// names plain files and folders; none for a name that is not UTF-8 or holds a NUL, a drive, UNC or device
// prefix, a leading separator, a ".." above the top, or a component with ":", with a trailing dot or blank,
// or naming a device (CON, NUL, COM1, ... with or without an extension).
std::optional<std::string> safe_relative_path(std::string_view entry_name);

// True when the stored name ends with "/" or "\".
bool is_folder_entry(std::string_view name);

}  // namespace korvale::core
