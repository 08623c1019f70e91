#pragma once
// Entry names exactly as a ZIP archive's central directory stores them. Archive readers clean names up
// before handing them out (a NUL becomes a blank, for one), which hides what the archive really says.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::core {

// Reads up to `size` bytes at `offset` of the archive; fewer only where the archive ends.
using ArchiveReader = std::function<Result<std::string>(std::uint64_t offset, std::size_t size)>;

struct StoredEntryName {
    std::string name;                         // the name field, raw bytes
    std::optional<std::string> unicode_name;  // the name of an Info-ZIP Unicode path extra field, raw bytes
    bool utf8 = false;                        // the entry says its name is UTF-8 (general purpose bit 11)
    std::uint64_t header_offset = 0;          // where the entry's local header starts
};

// Where the central directory lies, as the end record (or the ZIP64 end record it points to) says.
struct CentralDirectory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};
// The tail of the archive holding the end records: at most this many bytes from its end.
constexpr std::size_t archive_tail_size = 22 + 0xFFFF + 20;

// Finds the central directory from the archive's end records. Fails when they cannot be read as written or
// the directory they describe does not fit the archive.
Result<CentralDirectory> locate_central_directory(const ArchiveReader& read, std::uint64_t archive_size);

// Every central directory entry's stored name and local header offset, in archive order, ZIP64 records and
// fields included. Fails when the end records or the directory cannot be read as written.
Result<std::vector<StoredEntryName>> read_stored_entry_names(const ArchiveReader& read,
                                                             std::uint64_t archive_size);

// True when the stored name, or the Unicode name standing in for it, holds a NUL: no path can carry one.
bool has_nul(const StoredEntryName& entry);

}  // namespace korvale::core
