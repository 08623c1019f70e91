/*
 * Builds small ZIP archives byte by byte and checks what read_stored_entry_names reports for them.
 * An archive is put together from Entry values with the little-endian writer put, and names_of
 * then serves its bytes through an in-memory reader callback. The tests cover names with their
 * flags and Unicode names, 64-bit header offsets, and the error texts for damaged directories. The
 * damage tests patch bytes at fixed positions, so they depend on the exact layout that archive
 * writes.
 */
#include "core/zip_entry_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

using namespace std::string_literals;

// Appends the low width bytes of value, lowest byte first, as ZIP stores its numbers: put(out,
// 0x0201, 2) adds 01 02. Higher bytes are dropped without an error.
void put(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::string extra;
    std::uint32_t offset = 0;  // the record's local header offset field
    std::uint32_t sizes = 0;   // both size fields
};

// A ZIP64 extended information field with these values, in the order the format lists them.
std::string zip64_field(const std::vector<std::uint64_t>& values) {
    std::string field;
    put(field, 0x0001, 2);
    put(field, 8 * values.size(), 2);
    for (const auto value : values) put(field, value, 8);
    return field;
}

std::string unicode_field(const std::string& name) {
    std::string field;
    put(field, 0x7075, 2);
    // Five bytes stand before the name: one for the version and four for the CRC-32.
    put(field, 5 + name.size(), 2);
    field += '\x01';
    put(field, 0, 4);  // the name's CRC-32; not checked here
    return field + name;
}

// An archive with a stand-in for entry data, the central directory and the end record(s).
std::string archive(const std::vector<Entry>& entries, bool zip64 = false, const std::string& comment = "") {
    std::string out = "local headers and data";
    // The text above is 22 bytes long, so the directory starts at offset 22;
    // DamagedDirectoriesAreErrors counts on that.
    const std::uint64_t offset = out.size();
    for (const auto& e : entries) {
        put(out, 0x02014b50, 4);
        put(out, 20, 2);
        put(out, 20, 2);
        put(out, e.flags, 2);
        out += std::string(10, '\0');  // method, time, date, CRC-32
        put(out, e.sizes, 4);
        put(out, e.sizes, 4);
        put(out, e.name.size(), 2);
        put(out, e.extra.size(), 2);
        put(out, 0, 2);
        out += std::string(8, '\0');  // disk, attributes
        put(out, e.offset, 4);
        out += e.name + e.extra;
    }
    const std::uint64_t size = out.size() - offset;
    if (zip64) {
        const std::uint64_t record = out.size();
        put(out, 0x06064b50, 4);
        put(out, 44, 8);
        put(out, 45, 2);
        put(out, 45, 2);
        put(out, 0, 8);
        put(out, entries.size(), 8);
        put(out, entries.size(), 8);
        put(out, size, 8);
        put(out, offset, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, record, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    // With ZIP64 the classic fields are saturated, so the real numbers can only come from the
    // record above.
    put(out, zip64 ? 0xFFFF : entries.size(), 2);
    put(out, zip64 ? 0xFFFF : entries.size(), 2);
    put(out, zip64 ? 0xFFFFFFFF : size, 4);
    put(out, zip64 ? 0xFFFFFFFF : offset, 4);
    put(out, comment.size(), 2);
    return out + comment;
}

Result<std::vector<StoredEntryName>> names_of(const std::string& bytes) {
    const ArchiveReader read = [&](std::uint64_t offset, std::size_t size) -> Result<std::string> {
        // substr throws when the offset is past the end, so such a read gives an empty string; a
        // read that crosses the end comes back short.
        if (offset > bytes.size()) return std::string();
        return bytes.substr(static_cast<std::size_t>(offset), size);
    };
    return read_stored_entry_names(read, bytes.size());
}

TEST(StoredEntryNames, AreTheRawBytesWithFlagAndUnicodeName) {
    const std::vector<Entry> entries = {
        {"a\0b.txt"s, 0, ""},
        {"caf\xc3\xa9.txt", 0x0800, ""},
        {"plain", 0, unicode_field("\xc3\xbc\0x"s)},
    };
    for (const bool zip64 : {false, true}) {
        SCOPED_TRACE(zip64 ? "ZIP64" : "classic");
        // A search from the end meets the signature in the comment first. Only six bytes follow
        // it, too few for an end record, so the search has to go on to the real one.
        const auto names = names_of(archive(entries, zip64, zip64 ? "" : "a comment with PK\x05\x06 in it"));
        ASSERT_TRUE(names.has_value()) << names.error().text();
        ASSERT_EQ(names->size(), 3U);
        EXPECT_EQ((*names)[0].name, "a\0b.txt"s);
        EXPECT_FALSE((*names)[0].utf8);
        EXPECT_TRUE((*names)[1].utf8);
        EXPECT_EQ((*names)[2].unicode_name, "\xc3\xbc\0x"s);
        EXPECT_TRUE(has_nul((*names)[0]));
        EXPECT_FALSE(has_nul((*names)[1]));
        // The stored name is plain here; the NUL sits in the Unicode name, which counts as well.
        EXPECT_TRUE(has_nul((*names)[2]));
    }
    EXPECT_EQ(names_of(archive({}))->size(), 0U);
}

TEST(StoredEntryNames, HeaderOffsetsComeFromTheRecordOrItsZip64Field) {
    constexpr std::uint32_t saturated = 0xFFFFFFFF;
    const std::uint64_t far = 0x123456789AULL;
    // A ZIP64 field holds values only for the saturated record fields, so the offset is its first
    // value in the second entry and its third in the third. The last entry's own offset is not
    // saturated, so the 99 is ignored.
    const std::vector<Entry> entries = {
        {"plain", 0, "", 1234},
        {"offset only", 0, zip64_field({far}), saturated},
        // The sizes come first in the field when they are saturated too.
        {"sizes too", 0, zip64_field({7, 8, far + 1}), saturated, saturated},
        {"field not needed", 0, zip64_field({99}), 5678},
    };
    const auto names = names_of(archive(entries));
    ASSERT_TRUE(names.has_value()) << names.error().text();
    ASSERT_EQ(names->size(), 4U);
    EXPECT_EQ((*names)[0].header_offset, 1234U);
    EXPECT_EQ((*names)[1].header_offset, far);
    EXPECT_EQ((*names)[2].header_offset, far + 1);
    EXPECT_EQ((*names)[3].header_offset, 5678U);

    // Sizes and offset are all saturated, so three values are needed. No field at all and a field
    // with one value both fail, and the error counts entries from zero.
    for (const auto& extra : {std::string(), zip64_field({7})}) {
        SCOPED_TRACE(extra.size());
        const auto missing = names_of(archive({{"x", 0, "", 0}, {"y", 0, extra, saturated, saturated}}));
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error().text(), "central directory entry 1 is damaged");
    }
}

TEST(StoredEntryNames, DamagedDirectoriesAreErrors) {
    const std::string good = archive({{"x", 0, ""}, {"y", 0, ""}});
    std::string bad_signature = good;
    bad_signature[22] = 'Q';  // the first central directory entry's signature
    std::string overlong_name = good;
    // The low byte of the name length sits 28 bytes into the entry: 46 + 255 bytes cannot fit into
    // a directory of 94.
    overlong_name[22 + 28] = '\xff';
    std::string far_directory = good;
    // There is no archive comment, so the end record is exactly the last 22 bytes.
    far_directory[far_directory.size() - 22 + 19] = '\x7f';  // the directory's offset, top byte
    std::string many_entries = good;
    // The high byte of the total count: 2 becomes 0x1002. At 46 bytes or more each, that many
    // entries cannot fit into 94 bytes.
    many_entries[many_entries.size() - 22 + 11] = '\x10';  // 4098 entries claimed
    struct Case {
        std::string name;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no end record", "PK\x03\x04 not an archive", "no end of central directory record"},
        {"empty", "", "no end of central directory record"},
        {"bad entry signature", bad_signature, "central directory entry 0 is damaged"},
        {"name past the directory", overlong_name, "central directory entry 0 is damaged"},
        {"shifted by a cut at the front", good.substr(10), "central directory entry 0 is damaged"},
        {"directory past the end", far_directory, "the central directory lies outside the archive"},
        {"more entries than fit", many_entries, "the central directory is too small for its entries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto names = names_of(c.bytes);
        ASSERT_FALSE(names.has_value());
        EXPECT_EQ(names.error().text(), c.error);
    }
}

}  // namespace
}  // namespace korvale::core
