#pragma once
// Reads entries' data straight from a ZIP archive file: large positional reads, zlib's inflate, and the
// checks of CRC-32 and size. One reader per thread; the archive's directory is read elsewhere, once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "core/error.h"

namespace korvale::installer {

// An entry as the central directory describes it.
struct ZipEntryData {
    std::uint64_t header_offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool deflated = false;  // else stored
};

class ZipEntryReader {
public:
    // Opens the archive file for reading.
    static core::Result<ZipEntryReader> open(const std::filesystem::path& archive);

    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Where the entry's data starts: after its local header, name and extra field.
    core::Result<std::uint64_t> data_start(const ZipEntryData& entry);
    // Hands the entry's data to `write` piece by piece, each at most as large as the buffer; fails on damaged
    // data, on more data than the declared size, and on a CRC-32 or size that differs from the declared one.
    core::Result<void> read(const ZipEntryData& entry, std::uint64_t start, std::span<char> buffer,
                            const std::function<core::Result<void>(std::span<const char>)>& write);

private:
    struct State;
    explicit ZipEntryReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvale::installer
