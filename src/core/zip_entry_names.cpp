#include "core/zip_entry_names.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace korvale::core {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t entry_signature = 0x02014b50;
constexpr std::uint16_t unicode_path_field = 0x7075;
constexpr std::uint16_t zip64_field = 0x0001;
constexpr std::uint32_t saturated = 0xFFFFFFFF;

constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t entry_size = 46;
constexpr std::size_t max_comment = 0xFFFF;
// Far beyond any bundle's directory (about 100 bytes per entry); a claim above it is not read into memory.
constexpr std::uint64_t max_directory = 64ULL * 1024 * 1024;

// Little-endian fields of a record; reads past the end give 0 and mark the reader as overrun.
class Fields {
public:
    explicit Fields(std::string_view bytes) : bytes_(bytes) {}

    std::uint64_t get(std::size_t at, std::size_t width) {
        if (at > bytes_.size() || width > bytes_.size() - at) {
            overrun_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = width; i > 0; --i) {
            value = (value << 8) | static_cast<unsigned char>(bytes_[at + i - 1]);
        }
        return value;
    }
    std::uint16_t u16(std::size_t at) { return static_cast<std::uint16_t>(get(at, 2)); }
    std::uint32_t u32(std::size_t at) { return static_cast<std::uint32_t>(get(at, 4)); }
    std::uint64_t u64(std::size_t at) { return get(at, 8); }
    bool overrun() const { return overrun_; }

private:
    std::string_view bytes_;
    bool overrun_ = false;
};

using Directory = CentralDirectory;

Result<std::string> read_exactly(const ArchiveReader& read, std::uint64_t offset, std::size_t size) {
    auto bytes = read(offset, size);
    if (!bytes) return bytes;
    if (bytes->size() != size) return fail("the archive ends early");
    return bytes;
}

// The last end record whose comment fits the archive, as archive readers take it.
std::optional<std::size_t> find_end_record(std::string_view tail) {
    if (tail.size() < end_size) return std::nullopt;
    for (std::size_t at = tail.size() - end_size + 1; at-- > 0;) {
        Fields fields(tail.substr(at));
        if (fields.u32(0) != end_signature) continue;
        if (at + end_size + fields.u16(20) <= tail.size()) return at;
    }
    return std::nullopt;
}

Result<Directory> read_zip64_end(const ArchiveReader& read, std::string_view tail, std::size_t end_at,
                                 Directory directory) {
    if (end_at < zip64_locator_size) return directory;
    Fields locator(tail.substr(end_at - zip64_locator_size, zip64_locator_size));
    if (locator.u32(0) != zip64_locator_signature) return directory;
    auto record = read_exactly(read, locator.u64(8), zip64_end_size);
    if (!record) return unexpected(std::move(record.error()).context("reading the ZIP64 end record"));
    Fields fields(*record);
    if (fields.u32(0) != zip64_end_signature) return fail("the ZIP64 end record is missing");
    return Directory{.offset = fields.u64(48), .size = fields.u64(40), .entries = fields.u64(32)};
}

Result<Directory> locate_directory(const ArchiveReader& read, std::uint64_t archive_size) {
    static_assert(archive_tail_size == end_size + max_comment + zip64_locator_size);
    const std::uint64_t tail_size = std::min<std::uint64_t>(archive_size, archive_tail_size);
    const std::uint64_t tail_offset = archive_size - tail_size;
    auto tail = read_exactly(read, tail_offset, static_cast<std::size_t>(tail_size));
    if (!tail) return unexpected(std::move(tail.error()));
    const auto end_at = find_end_record(*tail);
    if (!end_at) return fail("no end of central directory record");
    Fields end(std::string_view(*tail).substr(*end_at, end_size));
    Directory directory{.offset = end.u32(16), .size = end.u32(12), .entries = end.u16(10)};
    // Saturated fields say the real values are in the ZIP64 record.
    if (directory.offset == 0xFFFFFFFF || directory.size == 0xFFFFFFFF || directory.entries == 0xFFFF) {
        return read_zip64_end(read, *tail, *end_at, directory);
    }
    return directory;
}

// The data of the first extra field with this id.
std::optional<std::string_view> extra_field(std::string_view extra, std::uint16_t wanted) {
    Fields fields(extra);
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = fields.u16(at);
        const std::size_t size = fields.u16(at + 2);
        if (size > extra.size() - at - 4) break;
        if (id == wanted) return extra.substr(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}

std::optional<std::string> unicode_name(std::string_view extra) {
    const auto field = extra_field(extra, unicode_path_field);
    // Version (1 byte) and the CRC-32 of the name field (4 bytes) come before the name.
    if (!field || field->size() < 5) return std::nullopt;
    return std::string(field->substr(5));
}

// The record's offset, or the one its ZIP64 field holds in its place: that field lists the saturated values
// in a fixed order (original size, compressed size, offset), each present only where the record saturates.
std::optional<std::uint64_t> header_offset(Fields& record, std::string_view extra) {
    const std::uint32_t offset = record.u32(42);
    if (offset != saturated) return offset;
    const auto field = extra_field(extra, zip64_field);
    if (!field) return std::nullopt;
    std::size_t at = 0;
    if (record.u32(24) == saturated) at += 8;
    if (record.u32(20) == saturated) at += 8;
    Fields values(*field);
    const std::uint64_t value = values.u64(at);
    if (values.overrun()) return std::nullopt;
    return value;
}

}  // namespace

Result<CentralDirectory> locate_central_directory(const ArchiveReader& read, std::uint64_t archive_size) {
    auto directory = locate_directory(read, archive_size);
    if (!directory) return unexpected(std::move(directory.error()));
    if (directory->offset > archive_size || directory->size > archive_size - directory->offset) {
        return fail("the central directory lies outside the archive");
    }
    if (directory->size > max_directory) return fail("the central directory is too large");
    if (directory->entries > directory->size / entry_size) {
        return fail("the central directory is too small for its entries");
    }
    return directory;
}

Result<std::vector<StoredEntryName>> read_stored_entry_names(const ArchiveReader& read,
                                                             std::uint64_t archive_size) {
    auto directory = locate_central_directory(read, archive_size);
    if (!directory) return unexpected(std::move(directory.error()));
    auto bytes = read_exactly(read, directory->offset, static_cast<std::size_t>(directory->size));
    if (!bytes) return unexpected(std::move(bytes.error()));

    std::vector<StoredEntryName> names;
    names.reserve(static_cast<std::size_t>(directory->entries));
    const std::string_view all(*bytes);
    std::size_t at = 0;
    for (std::uint64_t index = 0; index < directory->entries; ++index) {
        Fields fields(all.substr(std::min(at, all.size())));
        const std::size_t name_size = fields.u16(28);
        const std::size_t extra_size = fields.u16(30);
        const std::size_t comment_size = fields.u16(32);
        const std::size_t record_size = entry_size + name_size + extra_size + comment_size;
        const auto damaged = [&] {
            return fail(fmt::format("central directory entry {} is damaged", index));
        };
        if (fields.u32(0) != entry_signature || fields.overrun() || record_size > all.size() - at) {
            return damaged();
        }
        const std::string_view extra = all.substr(at + entry_size + name_size, extra_size);
        const auto offset = header_offset(fields, extra);
        if (!offset) return damaged();
        names.push_back({.name = std::string(all.substr(at + entry_size, name_size)),
                         .unicode_name = unicode_name(extra),
                         .utf8 = (fields.u16(8) & 0x0800) != 0,
                         .header_offset = *offset});
        at += record_size;
    }
    return names;
}

bool has_nul(const StoredEntryName& entry) {
    const auto nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    return nul(entry.name) || (entry.unicode_name && nul(*entry.unicode_name));
}

}  // namespace korvale::core
