#include "core/staged_journal.h"

#include <algorithm>

#include "core/safe_entry_path.h"
#include "core/text.h"
#include "core/version_text.h"

namespace korvale::core {
namespace {

constexpr std::string_view header = "korvale-staged-update 1\n";
constexpr std::string_view version_key = "version ";
constexpr std::string_view last_line = "end\n";

// Exactly as the marker will hold it: no blank around it to trim.
bool plain_version(std::string_view version) {
    return is_plausible_version(version) && trim_unicode_whitespace(version) == version;
}

// A name a move may take: one that stays inside both folders without stepping through "." or "..".
bool movable(std::string_view name) {
    if (!safe_relative_path(name)) return false;
    for (;;) {
        const auto separator = name.find_first_of("\\/");
        const std::string_view part = name.substr(0, separator);
        if (part.empty() || part == "." || part == "..") return false;
        if (separator == std::string_view::npos) return true;
        name.remove_prefix(separator + 1);
    }
}

}  // namespace

std::optional<std::string> format_staged_journal(const StagedJournal& journal) {
    if (!plain_version(journal.version)) return std::nullopt;
    std::string text(header);
    text.append(version_key).append(journal.version).append("\n");
    for (const auto& move : journal.moves) {
        const auto line = format_entry_line(move);
        if (!line || !movable(move.name)) return std::nullopt;
        text += *line;
    }
    return text.append(last_line);
}

std::optional<StagedJournal> parse_staged_journal(std::string_view text) {
    if (!text.starts_with(header) || !text.ends_with(last_line)) return std::nullopt;
    text.remove_prefix(header.size());
    text.remove_suffix(last_line.size());
    const auto version_end = text.find('\n');
    if (version_end == std::string_view::npos || !text.starts_with(version_key)) return std::nullopt;
    StagedJournal journal{std::string(text.substr(version_key.size(), version_end - version_key.size())), {}};
    if (!plain_version(journal.version)) return std::nullopt;
    text.remove_prefix(version_end + 1);
    // The moves read as the lines of an entry record; unlike the record, one damaged line spoils the journal.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    journal.moves = parse_entry_record(std::string(entry_record_header()) + std::string(text));
    if (journal.moves.size() != lines) return std::nullopt;
    for (const auto& move : journal.moves) {
        if (!movable(move.name)) return std::nullopt;
    }
    return journal;
}

}  // namespace korvale::core
