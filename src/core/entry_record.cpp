/*
 * Writes and reads the record of installed files as text, one line per file below a header. A line
 * holds the CRC in hex, the size and write time in decimal, and then the name. The parser passes
 * each entry it reads back through format_entry_line, so reader and writer accept the same names.
 */
#include "core/entry_record.h"

#include <charconv>

#include <fmt/format.h>

namespace korvale::core {
namespace {

// The line end belongs to the header, so a first line that merely begins the same way is not
// accepted.
constexpr std::string_view header = "korvale-entries 1\n";

template <class T>
std::optional<T> number(std::string_view text, int base) {
    if (text.empty()) return std::nullopt;
    T value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character that does not fit, so the end check turns down
    // "12x"; a number too large for T comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits off the text up to the next blank.
std::optional<std::string_view> field(std::string_view& line) {
    const auto blank = line.find(' ');
    // The line stays as it was when no blank is left, so further calls on it fail too.
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view value = line.substr(0, blank);
    line.remove_prefix(blank + 1);
    return value;
}

}  // namespace

std::string_view entry_record_header() {
    return header;
}

std::optional<std::string> format_entry_line(const RecordedEntry& entry) {
    if (entry.name.empty()) return std::nullopt;
    for (const char c : entry.name) {
        // Without the cast, UTF-8 bytes from 0x80 up could be negative and pass for control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return std::nullopt;
    }
    // The name goes last because it may hold blanks.
    return fmt::format("{:08x} {} {} {}\n", entry.crc, entry.size, entry.write_time, entry.name);
}

std::vector<RecordedEntry> parse_entry_record(std::string_view text) {
    std::vector<RecordedEntry> entries;
    if (!text.starts_with(header)) return entries;
    text.remove_prefix(header.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) break;  // the last line was cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        const auto crc_text = field(line);
        const auto size_text = field(line);
        const auto time_text = field(line);
        // Once three fields are split off, the rest is the name: "0000002a 5 7 a b.txt" gives CRC
        // 42, size 5, time 7 and "a b.txt".
        if (!crc_text || !size_text || !time_text || crc_text->size() != 8 || line.empty()) continue;
        const auto crc = number<std::uint32_t>(*crc_text, 16);
        const auto size = number<std::uint64_t>(*size_text, 10);
        const auto time = number<std::uint64_t>(*time_text, 10);
        if (!crc || !size || !time) continue;
        RecordedEntry entry{std::string(line), *size, *crc, *time};
        if (!format_entry_line(entry)) continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace korvale::core
