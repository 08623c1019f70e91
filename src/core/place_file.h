#pragma once
// Place files: the extensions the shell hands to the launcher, and which paths are already absolute.

#include <string_view>

namespace korvale::core {

// Extensions (without the dot) of the files the launcher opens in Studio and registers with the shell.
inline constexpr std::string_view place_file_extensions[] = {"korvalevtm"};

// True when the path's file name has one of those extensions (compared after ASCII lowering).
bool has_place_file_extension(std::string_view path);

// True for a drive path with its root ("C:\x", "C:/x") and for UNC and device paths ("\\server\x");
// everything else ("x", "..\x", "\x", "C:x") depends on the working folder.
bool is_fully_qualified_path(std::string_view path);

}  // namespace korvale::core
