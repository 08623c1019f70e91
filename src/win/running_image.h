#pragma once
// This process's own executable file, wherever it is now.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace korvale::win {

// Takes the executable's path and a handle of the file once; called at start-up, before anything can move it.
void capture_running_image();
// The executable's full path now. The system's own name for the image keeps naming the path the process
// started from even after the file was renamed, so this follows the file through the held handle where the
// system tracks renames, and through running_image_moved where this process moved the file itself.
core::Result<std::wstring> running_image_path();
// Records that this process renamed its own executable file to the path.
void running_image_moved(const std::filesystem::path& to);

}  // namespace korvale::win
