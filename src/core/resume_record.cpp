/*
 * Turns a resume record into five lines of text and back. Both directions apply the same field
 * test and refuse a size of 0, so whatever format_resume_record writes, parse_resume_record reads
 * back as an equal record. Reading is strict: the lines must come in the written order with
 * nothing after them.
 */
#include "core/resume_record.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace korvale::core {
namespace {

constexpr std::string_view first_line = "korvale-partial-download 1";

// A line end inside a field would break the one-line-per-field layout. The limit counts bytes, and
// non-ASCII bytes are allowed.
bool is_field_text(std::string_view text) {
    return !text.empty() && text.size() <= 8192 && std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

std::optional<std::string> format_resume_record(const ResumeRecord& record) {
    if (!is_field_text(record.url) || !is_field_text(record.version) || !is_field_text(record.validator) ||
        record.size == 0)
        return std::nullopt;
    return fmt::format("{}\nurl {}\nversion {}\nvalidator {}\nsize {}\n", first_line, record.url,
                       record.version, record.validator, record.size);
}

std::optional<ResumeRecord> parse_resume_record(std::string_view text) {
    constexpr std::string_view names[] = {"url", "version", "validator", "size"};
    std::string_view fields[4];
    // Takes the next line off the front of `text`. A line without its line end does not count, so
    // a record cut off within "size 1234" is not read as a smaller size.
    const auto next_line = [&]() -> std::optional<std::string_view> {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        return line;
    };
    if (next_line() != first_line) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        const auto line = next_line();
        // The length is checked before the blank is looked up, and it also demands at least one
        // character of value: "size 5" passes, "size " does not.
        if (!line || !line->starts_with(names[i]) || line->size() <= names[i].size() + 1 ||
            (*line)[names[i].size()] != ' ')
            return std::nullopt;
        fields[i] = line->substr(names[i].size() + 1);
        if (!is_field_text(fields[i])) return std::nullopt;
    }
    if (!text.empty()) return std::nullopt;
    ResumeRecord record{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), 0};
    const std::string_view size = fields[3];
    const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), record.size);
    // Refuses a size that overflows 64 bits or has anything after its digits.
    if (error != std::errc() || end != size.data() + size.size() || record.size == 0) return std::nullopt;
    return record;
}

}  // namespace korvale::core
