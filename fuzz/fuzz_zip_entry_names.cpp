// Entry names from a downloaded bundle's central directory: any bytes read without fault, never past the
// archive, and a directory written from names gives exactly those names back, with or without ZIP64 records.
#include <cstdint>
#include <string>
#include <vector>

#include "core/zip_entry_names.h"
#include "fuzz_support.h"

namespace {

using namespace korvale;

void put(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

core::ArchiveReader reader_of(const std::string& archive) {
    return [&archive](std::uint64_t offset, std::size_t size) -> core::Result<std::string> {
        if (offset >= archive.size()) return std::string();
        return archive.substr(static_cast<std::size_t>(offset), size);
    };
}

void check_any_archive(const std::string& archive) {
    const auto names = core::read_stored_entry_names(reader_of(archive), archive.size());
    if (!names) return;
    // Each entry takes at least its fixed 46 bytes of the directory.
    FUZZ_CHECK(names->size() <= archive.size() / 46);
    for (const auto& entry : *names) {
        FUZZ_CHECK(entry.name.size() <= 0xFFFF);
        const bool nul = entry.name.find('\0') != std::string::npos ||
                         (entry.unicode_name && entry.unicode_name->find('\0') != std::string::npos);
        FUZZ_CHECK(core::has_nul(entry) == nul);
    }
}

// Writes a directory for the names (a 0x01 byte ends each; a name's first byte picks its flags), behind
// some local data, and reads it back.
void check_written_archive(std::string_view layout, bool zip64) {
    std::vector<core::StoredEntryName> written;
    for (const auto& piece : fuzz::split_at(layout, '\x01')) {
        if (piece.empty()) continue;
        const auto flags = static_cast<unsigned char>(piece[0]);
        core::StoredEntryName entry{.name = piece.substr(1), .unicode_name = {}, .utf8 = (flags & 1) != 0};
        if (flags & 2) entry.unicode_name = std::string(piece.rbegin(), piece.rend() - 1);
        written.push_back(std::move(entry));
    }

    // The entry count needs the ZIP64 record from 0xFFFF on; a name (and the extra field, 16 bytes more) must
    // fit a 16-bit size.
    zip64 = zip64 || written.size() >= 0xFFFF;
    for (const auto& entry : written) {
        if (entry.name.size() > 0xFFFF - 16) return;
    }

    std::string archive = "PK\x03\x04 local records stand here";
    const std::size_t directory_offset = archive.size();
    for (const auto& entry : written) {
        std::string extra;
        if (entry.unicode_name) {
            put(extra, 0x0001, 2);  // another field first, to be stepped over
            put(extra, 3, 2);
            extra += "abc";
            put(extra, 0x7075, 2);
            put(extra, 5 + entry.unicode_name->size(), 2);
            put(extra, 1, 1);
            put(extra, 0, 4);
            extra += *entry.unicode_name;
        }
        put(archive, 0x02014b50, 4);
        put(archive, 20, 2);  // made by
        put(archive, 20, 2);  // needed
        put(archive, entry.utf8 ? 0x0800 : 0, 2);
        put(archive, 8, 2);  // deflated
        put(archive, 0, 4);  // time, date
        put(archive, 0, 4);  // CRC-32
        put(archive, 0, 4);  // sizes
        put(archive, 0, 4);
        put(archive, entry.name.size(), 2);
        put(archive, extra.size(), 2);
        put(archive, 0, 2);  // comment
        put(archive, 0, 2);  // disk
        put(archive, 0, 2);  // attributes
        put(archive, 0, 4);
        put(archive, 0, 4);  // local header offset
        archive += entry.name;
        archive += extra;
    }
    const std::size_t directory_size = archive.size() - directory_offset;
    if (zip64) {
        const std::size_t record_offset = archive.size();
        put(archive, 0x06064b50, 4);
        put(archive, 44, 8);
        put(archive, 45, 2);
        put(archive, 45, 2);
        put(archive, 0, 4);
        put(archive, 0, 4);
        put(archive, written.size(), 8);
        put(archive, written.size(), 8);
        put(archive, directory_size, 8);
        put(archive, directory_offset, 8);
        put(archive, 0x07064b50, 4);
        put(archive, 0, 4);
        put(archive, record_offset, 8);
        put(archive, 1, 4);
    }
    put(archive, 0x06054b50, 4);
    put(archive, 0, 4);
    put(archive, zip64 ? 0xFFFF : written.size(), 2);
    put(archive, zip64 ? 0xFFFF : written.size(), 2);
    put(archive, zip64 ? 0xFFFFFFFF : directory_size, 4);
    put(archive, zip64 ? 0xFFFFFFFF : directory_offset, 4);
    put(archive, 0, 2);

    const auto read = core::read_stored_entry_names(reader_of(archive), archive.size());
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(read->size() == written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        FUZZ_CHECK((*read)[i].name == written[i].name);
        FUZZ_CHECK((*read)[i].unicode_name == written[i].unicode_name);
        FUZZ_CHECK((*read)[i].utf8 == written[i].utf8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the reading: raw archive bytes, or names to write a directory of.
    if (size == 0) return 0;
    const auto rest = fuzz::as_text(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            check_any_archive(std::string(rest));
            break;
        default:
            check_written_archive(rest, data[0] % 3 == 2);
            break;
    }
    return 0;
}
