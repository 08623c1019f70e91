#pragma once
// The record of the files an install wrote from its bundles: per file its size, CRC-32 and last-write time
// as they were right after writing, so a later update can tell an unchanged file without reading it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::core {

struct RecordedEntry {
    std::string name;  // the path below the install folder, UTF-8, as the install wrote it
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::uint64_t write_time = 0;  // the file system's last-write time, in its own units

    bool operator==(const RecordedEntry&) const = default;
};

// The first line of a record.
std::string_view entry_record_header();
// One line of the record, line end included; nullopt for a name that is empty or holds a control character.
std::optional<std::string> format_entry_line(const RecordedEntry& entry);
// Every well-formed line after the header, in the order written (a later line of a name replaces an earlier
// one); a line cut short by a crash, or any other damaged line, is left out. No header: nothing.
std::vector<RecordedEntry> parse_entry_record(std::string_view text);

}  // namespace korvale::core
