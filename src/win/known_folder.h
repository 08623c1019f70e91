#pragma once

#include <windows.h>

#include <filesystem>

#include "core/error.h"

namespace korvale::win {

// The path the known-folder service reports for the folder id (default flags).
core::Result<std::filesystem::path> known_folder_path(const GUID& id);

}  // namespace korvale::win
