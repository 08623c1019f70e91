#pragma once
// The file behind a process's log records.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/error.h"
#include "core/log.h"

namespace korvale::win {

// Opens (or creates) the file for appending, shared for reading only: support can read it while the process
// runs, and no other process deletes or rewrites it meanwhile.
core::Result<std::unique_ptr<log::LogFileOutput>> open_log_file(const std::filesystem::path& file);

std::uint32_t current_process_id();

}  // namespace korvale::win
