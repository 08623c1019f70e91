#pragma once
// What an unhandled exception leaves for support: a minidump beside the process's log file, and a last record
// naming it.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace korvale::win {

// From now on an unhandled exception in any thread of this process, or a C++ failure that ends it
// (std::terminate), writes a minidump to `dump`, keeps the newest crash dumps of its folder, and logs a last
// error record naming the dump. Called once per process, after its log file is open.
void write_crash_dumps_to(const std::filesystem::path& dump);

// The internal mode of the copy of this program that writes a crashed process's dump.
inline constexpr std::string_view crash_dump_mode = "--write-crash-dump";
// That copy (<pid> <thread id> <exception pointers in that process, 0 for none> <dump path>): writes the dump
// and returns 0, or the system's error code.
int write_crash_dump_of(std::span<const std::string> args);

}  // namespace korvale::win
