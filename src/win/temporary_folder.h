#pragma once
// The user's temporary folder, and working there.

#include <filesystem>

#include "core/error.h"

namespace korvale::win {

// The folder GetTempPathW names (TMP, TEMP, the profile's default), with its trailing separator.
core::Result<std::filesystem::path> temporary_folder();
// Makes the folder this process's working folder: a process keeps its working folder from being deleted.
core::Result<void> set_working_folder(const std::filesystem::path& folder);

}  // namespace korvale::win
