#pragma once
// The log filter and colour style read from the logging variables, in env_logger's directive syntax.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvale::core {

// Severity of a log record; `off` as a filter level lets nothing through.
enum class LogLevel { trace, debug, info, warn, error, off };

// Lowest level let through per target, with a default for targets without a directive.
struct LogFilter {
    LogLevel default_level = LogLevel::info;
    std::vector<std::pair<std::string, LogLevel>> targets;

    // Level of the longest directive naming the target or a "::" parent of it, else the default.
    LogLevel level_for(std::string_view target) const;
};

// Parses comma-separated directives "level", "target=level" and "target"; invalid ones are ignored.
LogFilter parse_log_filter(std::string_view text);

// Whether log output is coloured.
enum class LogStyle { auto_, always, never };

// "always" and "never" are taken as such; every other text means auto.
LogStyle parse_log_style(std::string_view text);

}  // namespace korvale::core
