#pragma once
// Putting one file in place of another: by renaming or by copying, replacing an existing target.

#include <filesystem>

#include "core/error.h"

namespace korvale::win {

// Renames the file to the target path, replacing a file there unless told not to; errors carry the system's
// message.
core::Result<void> rename_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               bool replace = true);
// Copies the file to the target path, replacing a file there. The copy is written beside the target and renamed
// into place, so the target is always the old file or the whole new one: a crash, or another process copying
// to it at the same time, never leaves a file of mixed or missing bytes there.
core::Result<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvale::win
