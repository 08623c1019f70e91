#pragma once
// Named loggers, one per target; records go to standard error as the filter says, and at debug and above to
// the process's log file.

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/log_filter.h"

namespace korvale::log {

inline constexpr std::string_view bootstrapper = "Korvale_bootstrapper";
inline constexpr std::string_view installer = "Korvale_bootstrapper::installer";
inline constexpr std::string_view launcher = "Korvale_bootstrapper::launcher";
inline constexpr std::string_view rpc = "Korvale_bootstrapper::rpc";
inline constexpr std::string_view brand = "Korvale_bootstrapper::brand";
inline constexpr std::string_view ui = "Korvale_bootstrapper::ui";

// Sets the filter and colour for every logger, existing and future.
void configure(const core::LogFilter& filter, core::LogStyle style);
// The logger of a target, created on first use.
spdlog::logger& get(std::string_view target);
// Where the log file's bytes go; the platform layer's file.
class LogFileOutput {
public:
    LogFileOutput() = default;
    LogFileOutput(const LogFileOutput&) = delete;
    LogFileOutput& operator=(const LogFileOutput&) = delete;
    virtual ~LogFileOutput() = default;
    // Writes all of the bytes at the end of the file.
    virtual core::Result<void> write(std::string_view bytes) = 0;
};

// From the first record on, the records at debug and above are kept for the log file, whatever the filter.
// This hands them, and every later record, to the file `path` names. Records at info and above are written at
// once, debug ones in batches: with the next record at info or above, or with the first record a quarter of a
// second after the last write. A write that fails ends the file with one warning on standard error.
void attach_file(std::unique_ptr<LogFileOutput> output, std::string path);
// This process has no log file: what was kept is dropped and nothing more is kept.
void forgo_file();
// Writes out what waits for the log file; called before the process ends.
void flush();
// Writes out what waits and closes the log file; later records go to standard error only. For a process
// that removes the folder its file is in.
void close_file();

// A debug record of the entry's target: this stage of a launch ended this long after the process started.
void stage_done(std::string_view stage, std::chrono::milliseconds since_start);

}  // namespace korvale::log
