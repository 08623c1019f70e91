/*
 * Turns a comma-separated filter text into a default level and a list of per-target levels, and
 * answers which level applies to a given target. Parsing cuts off one directive at a time, trims
 * it and stores it through set_target, so a target is listed once and the last directive for it
 * wins. The list stays in the order of first mention; a lookup walks all of it, because the
 * longest matching name decides, not its position.
 */
#include "core/log_filter.h"

#include <algorithm>
#include <optional>

#include "core/utf.h"

namespace korvale::core {

namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<LogLevel> parse_level(std::string_view text) {
    const std::string name = ascii_lower(text);
    if (name == "trace") return LogLevel::trace;
    if (name == "debug") return LogLevel::debug;
    if (name == "info") return LogLevel::info;
    if (name == "warn" || name == "warning") return LogLevel::warn;
    if (name == "error") return LogLevel::error;
    if (name == "off") return LogLevel::off;
    return std::nullopt;
}

void set_target(LogFilter& filter, std::string_view target, LogLevel level) {
    const auto it = std::ranges::find(filter.targets, target, [](const auto& entry) { return entry.first; });
    if (it != filter.targets.end())
        it->second = level;
    else
        filter.targets.emplace_back(target, level);
}

}  // namespace

LogLevel LogFilter::level_for(std::string_view target) const {
    LogLevel level = default_level;
    // The comparison below is strict, so an entry with an empty name could never displace the
    // default.
    std::size_t best = 0;
    for (const auto& [name, name_level] : targets) {
        // Requiring "::" after the name keeps it from covering a longer word: "net" covers
        // "net::http" but not "network".
        const bool covers =
            target == name || (target.starts_with(name) && target.substr(name.size()).starts_with("::"));
        if (covers && name.size() > best) {
            best = name.size();
            level = name_level;
        }
    }
    return level;
}

LogFilter parse_log_filter(std::string_view text) {
    LogFilter filter;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view directive = trim(text.substr(0, comma));
        // The rest is cut off before any `continue`, so a skipped directive still moves the loop
        // forward.
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (directive.empty()) continue;

        const std::size_t eq = directive.find('=');
        if (eq == std::string_view::npos) {
            // A lone word is tried as a level first: "warn,net" sets the default to warn and lets
            // "net" through from trace up.
            if (const auto level = parse_level(directive))
                filter.default_level = *level;
            else
                set_target(filter, directive, LogLevel::trace);
            continue;
        }
        const std::string_view target = trim(directive.substr(0, eq));
        const std::string_view level_text = trim(directive.substr(eq + 1));
        // A directive with a second "=", such as "a=b=info", is dropped whole.
        if (target.empty() || level_text.find('=') != std::string_view::npos) continue;
        if (level_text.empty()) {
            set_target(filter, target, LogLevel::trace);
        } else if (const auto level = parse_level(level_text)) {
            set_target(filter, target, *level);
        }
    }
    return filter;
}

LogStyle parse_log_style(std::string_view text) {
    if (text == "always") return LogStyle::always;
    if (text == "never") return LogStyle::never;
    return LogStyle::auto_;
}

}  // namespace korvale::core
