#pragma once
// Named loggers, one per target; records go to standard error.

#include <spdlog/spdlog.h>

#include <chrono>
#include <string_view>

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
// A debug record of the entry's target: this stage of a launch ended this long after the process started.
void stage_done(std::string_view stage, std::chrono::milliseconds since_start);

}  // namespace korvale::log
