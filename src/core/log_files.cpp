#include "core/log_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace korvale::core {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::string_view log_extension = ".log";
constexpr std::string_view dump_extension = ".dmp";

// The "YYYYMMDD-HHMMSS" of a log file's (or crash dump's) name, which sorts as the time does; none for other
// names.
std::optional<std::string_view> start_time_of(std::string_view name, std::string_view extension) {
    if (!name.ends_with(extension)) return std::nullopt;
    name.remove_suffix(extension.size());
    const auto role_end = name.find('-');
    if (role_end == 0 || role_end == std::string_view::npos) return std::nullopt;
    if (!std::ranges::all_of(name.substr(0, role_end), [](char c) { return c >= 'a' && c <= 'z'; }))
        return std::nullopt;
    const std::string_view rest = name.substr(role_end + 1);
    // YYYYMMDD-HHMMSS-<pid>
    if (rest.size() < 17 || rest[8] != '-' || rest[15] != '-') return std::nullopt;
    if (!all_digits(rest.substr(0, 8)) || !all_digits(rest.substr(9, 6)) || !all_digits(rest.substr(16)))
        return std::nullopt;
    return rest.substr(0, 15);
}

std::vector<std::string> oldest_beyond(const std::vector<LogFileEntry>& entries, std::string_view own,
                                       std::size_t keep, std::string_view extension) {
    struct Candidate {
        std::string_view time;
        const LogFileEntry* entry;
    };
    std::vector<Candidate> others;
    for (const auto& entry : entries) {
        if (entry.name == own) continue;
        if (const auto time = start_time_of(entry.name, extension)) others.push_back({*time, &entry});
    }
    // The own file takes one of the places, listed or not (a listing may miss a file just made).
    const std::size_t others_kept = keep == 0 ? 0 : keep - 1;
    if (others.size() <= others_kept) return {};
    // Newest first.
    std::ranges::sort(others, [](const Candidate& a, const Candidate& b) {
        if (a.time != b.time) return a.time > b.time;
        if (a.entry->last_write != b.entry->last_write) return a.entry->last_write > b.entry->last_write;
        return a.entry->name > b.entry->name;
    });
    std::vector<std::string> doomed;
    for (std::size_t i = others_kept; i < others.size(); ++i) doomed.push_back(others[i].entry->name);
    return doomed;
}

}  // namespace

std::string log_file_name(LogRole role, std::chrono::system_clock::time_point started, std::uint32_t pid) {
    // Rounds down to the whole second; the result is in UTC. The role's name must be lower-case
    // letters only, or start_time_of will not accept the file.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(started);
    const auto day = std::chrono::floor<std::chrono::days>(seconds);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{seconds - day};
    return fmt::format("{}-{:04}{:02}{:02}-{:02}{:02}{:02}-{}.log", role.name, static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), pid);
}

std::vector<std::string> log_files_to_remove(const std::vector<LogFileEntry>& entries, std::string_view own,
                                             std::size_t keep) {
    return oldest_beyond(entries, own, keep, log_extension);
}

std::string crash_dump_name(std::string_view log_file_name) {
    if (log_file_name.ends_with(log_extension)) log_file_name.remove_suffix(log_extension.size());
    return std::string(log_file_name) + std::string(dump_extension);
}

std::vector<std::string> crash_dumps_to_remove(const std::vector<LogFileEntry>& entries, std::string_view own,
                                               std::size_t keep) {
    return oldest_beyond(entries, own, keep, dump_extension);
}

}  // namespace korvale::core
