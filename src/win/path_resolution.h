#pragma once
// What a path names: its absolute form against the working folder, and the file it finally resolves to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::win {

// The path made absolute against this process's working folder (no file needs to exist).
core::Result<std::wstring> full_path(std::wstring_view path);
// The UTF-8 path made absolute against the working folder; the path unchanged when that fails.
std::string full_path_text(std::string_view path);

// The final absolute form of an existing file or folder, links followed.
core::Result<std::filesystem::path> final_path(const std::filesystem::path& path);
// True when both paths resolve and their final forms are equal component by component.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvale::win
