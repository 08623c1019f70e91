#pragma once
// The entries of a folder with the times its listing reports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::win {

struct DirectoryEntry {
    std::wstring name;
    std::uint64_t last_write = 0;  // file time: 100 ns units since 1601
    bool is_folder = false;
    bool is_link = false;  // a reparse point: a link or a junction, not to be followed
    bool read_only = false;
    std::uint64_t size = 0;  // bytes, for a file
};

// In listing order, without "." and "..".
core::Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder);

// The current time as a file time.
std::uint64_t file_time_now();

}  // namespace korvale::win
