#pragma once
// The per-process log files in the install root's "launcher-logs": their names and which ones go.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::core {

inline constexpr std::string_view log_folder_name = "launcher-logs";
inline constexpr std::size_t kept_log_files = 20;
inline constexpr std::size_t kept_crash_dumps = 5;

// What a process of this executable is, as its log file's name says.
struct LogRole {
    std::string_view name;  // lower-case letters
};
inline constexpr LogRole launcher_log_role{"launcher"};
inline constexpr LogRole watcher_log_role{"watcher"};
inline constexpr LogRole uninstall_log_role{"uninstall"};
inline constexpr LogRole repair_log_role{"repair"};

// "<role>-YYYYMMDD-HHMMSS-<pid>.log", the time in UTC.
std::string log_file_name(LogRole role, std::chrono::system_clock::time_point started, std::uint32_t pid);

struct LogFileEntry {
    std::string name;
    std::uint64_t last_write = 0;  // any monotonic file time; breaks ties of the time in the name
};

// The log files to delete so that at most `keep` remain, `own` (this process's file) always among them: the
// oldest first by the start time in their names, then by their file times. Names that are not log file
// names are no log files of ours and stay.
std::vector<std::string> log_files_to_remove(const std::vector<LogFileEntry>& entries, std::string_view own,
                                             std::size_t keep = kept_log_files);

// The crash dump of the process whose log file has this name: the same name ending in ".dmp".
std::string crash_dump_name(std::string_view log_file_name);

// The crash dumps to delete so that at most `keep` remain, `own` (the dump just written) among them: chosen as
// log_files_to_remove chooses log files.
std::vector<std::string> crash_dumps_to_remove(const std::vector<LogFileEntry>& entries, std::string_view own,
                                               std::size_t keep = kept_crash_dumps);

}  // namespace korvale::core
