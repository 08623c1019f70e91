#pragma once

#include <filesystem>

#include "core/error.h"

namespace korvale::win {

// The Windows system folder (System32), where the system's own programs live.
core::Result<std::filesystem::path> system_folder();

}  // namespace korvale::win
