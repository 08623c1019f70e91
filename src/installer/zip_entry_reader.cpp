/*
 * Reads single entries out of a ZIP archive and checks them while passing their bytes on. A caller
 * opens the archive, asks data_start where an entry's data begins and hands that offset to read,
 * which delivers the content piece by piece. All entries share one file handle, one input buffer
 * and one inflater held in State, so a reader can handle one entry at a time. Size and CRC-32 are
 * settled only at the end, so what was delivered counts only once read has succeeded.
 */
#include "installer/zip_entry_reader.h"

#include <windows.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "win/handle.h"
#include "win/system_error.h"

namespace korvale::installer {
namespace {

constexpr std::uint32_t local_signature = 0x04034b50;
// The fixed part of a local header; the name and the extra field follow it with lengths of their
// own.
constexpr std::size_t local_header_size = 30;
// Compressed data is read this much at a time.
constexpr std::size_t input_buffer_size = 128 * 1024;

// The archive reader's own texts, so a damaged entry reads the same whichever part of the code found it.
core::Error zip_error(int code, int system_code = 0) {
    zip_error_t error;
    zip_error_init(&error);
    zip_error_set(&error, code, system_code);
    core::Error result(zip_error_strerror(&error));
    zip_error_fini(&error);
    return result;
}

// Starts at the highest byte and shifts downwards: 50 4b 03 04 grows from 0x04 over 0x0403 and
// 0x04034b to 0x04034b50. Widths up to 4 fit the result.
std::uint32_t little_endian(const unsigned char* bytes, int width) {
    std::uint32_t value = 0;
    for (int i = width; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

}  // namespace

struct ZipEntryReader::State {
    win::UniqueHandle file;
    std::uint64_t file_size = 0;
    // Left uninitialised: only the pages that a read fills count towards the working set.
    std::unique_ptr<unsigned char[]> input{new unsigned char[input_buffer_size]};
    // The inflater's inner state points back to this struct, so it must not change its address.
    // Moving a reader moves only the pointer to State.
    z_stream inflater{};
    bool inflater_ready = false;

    ~State() {
        // inflateEnd is due only after a successful inflateInit2, and open can fail before that.
        if (inflater_ready) inflateEnd(&inflater);
    }

    // Fills the buffer from the offset on; fewer bytes only where the file ends.
    core::Result<std::size_t> read_at(std::uint64_t offset, unsigned char* buffer, std::size_t length) {
        std::size_t got = 0;
        while (got < length) {
            // Each read names its own offset, so it does not depend on where an earlier one left
            // the file position.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + got);
            // The offset is split into two halves of 32 bits: 0x100000010 gives 0x10 here and 1 in
            // the high part, which archives above 4 GiB need.
            at.OffsetHigh = static_cast<DWORD>((offset + got) >> 32);
            DWORD n = 0;
            // Capped at 1 GiB so the length fits the DWORD that ReadFile takes; the loop fetches
            // the rest.
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(length - got, 1U << 30));
            if (!ReadFile(file.get(), buffer + got, chunk, &n, &at)) {
                // With an explicit offset, reading at the end of the file comes back as this
                // error. It is no failure here: the caller sees it from the short count.
                if (GetLastError() == ERROR_HANDLE_EOF) break;
                return std::unexpected(win::last_error());
            }
            if (n == 0) break;
            got += n;
        }
        return got;
    }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
// Defined here because the unique_ptr can delete State only where the struct is complete.
ZipEntryReader::~ZipEntryReader() = default;

core::Result<ZipEntryReader> ZipEntryReader::open(const std::filesystem::path& archive) {
    auto state = std::make_unique<State>();
    state->file.reset(CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr));
    LARGE_INTEGER size{};
    if (!state->file || !GetFileSizeEx(state->file.get(), &size)) return std::unexpected(win::last_error());
    state->file_size = static_cast<std::uint64_t>(size.QuadPart);
    // Raw deflate, as ZIP archives hold it.
    if (inflateInit2(&state->inflater, -MAX_WBITS) != Z_OK) return std::unexpected(zip_error(ZIP_ER_MEMORY));
    state->inflater_ready = true;
    return ZipEntryReader(std::move(state));
}

core::Result<std::uint64_t> ZipEntryReader::data_start(const ZipEntryData& entry) {
    unsigned char header[local_header_size];
    auto got = state_->read_at(entry.header_offset, header, sizeof(header));
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got != sizeof(header) || little_endian(header, 4) != local_signature) {
        return std::unexpected(zip_error(ZIP_ER_NOZIP));
    }
    // The lengths are taken from the local header, since its extra field may differ from the one
    // in the central directory. A header at 100 with a name of 8 bytes and an extra field of 4
    // gives 100 + 30 + 8 + 4 = 142.
    const std::uint64_t start = entry.header_offset + local_header_size + little_endian(header + 26, 2) +
                                little_endian(header + 28, 2);
    // The first test keeps the subtraction from wrapping. In a file of 200 bytes a start at 142
    // leaves 58, so an entry of 59 compressed bytes is refused.
    if (start > state_->file_size || entry.compressed_size > state_->file_size - start) {
        return std::unexpected(zip_error(ZIP_ER_EOF));
    }
    return start;
}

// The buffer receives inflated data only; stored data goes to write straight from the input
// buffer. Either memory is reused for the next piece, so write must not keep the span. An error
// from write ends the reading and is returned.
core::Result<void> ZipEntryReader::read(
    const ZipEntryData& entry, std::uint64_t start, std::span<char> buffer,
    const std::function<core::Result<void>(std::span<const char>)>& write) {
    State& s = *state_;
    std::uint64_t position = start;
    std::uint64_t left = entry.compressed_size;
    std::uint64_t produced = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto deliver = [&](const unsigned char* bytes, std::size_t length) -> core::Result<void> {
        // Damaged data can run past the declared size before the CRC-32 catches it.
        if (length > entry.size - produced) return core::fail("entry data is longer than its declared size");
        crc = crc32_z(crc, bytes, length);
        produced += length;
        return write(std::span(reinterpret_cast<const char*>(bytes), length));
    };
    const auto fill = [&]() -> core::Result<std::size_t> {
        // Never reads past the entry into the next one: 300 KiB of compressed data come as 131072,
        // 131072 and 45056 bytes.
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, input_buffer_size));
        auto got = s.read_at(position, s.input.get(), wanted);
        if (!got) return got;
        if (*got != wanted) return std::unexpected(zip_error(ZIP_ER_EOF));
        position += wanted;
        left -= wanted;
        return wanted;
    };

    if (!entry.deflated) {
        while (left > 0) {
            auto got = fill();
            if (!got) return std::unexpected(std::move(got.error()));
            if (auto given = deliver(s.input.get(), *got); !given) return given;
        }
    } else {
        z_stream& z = s.inflater;
        // The entry before may have ended halfway through its stream; the reset spares a new
        // allocation for each entry.
        if (inflateReset(&z) != Z_OK) return std::unexpected(zip_error(ZIP_ER_ZLIB, Z_STREAM_ERROR));
        // Drops input that an earlier entry left unused.
        z.avail_in = 0;
        auto* out = reinterpret_cast<unsigned char*>(buffer.data());
        const auto out_size = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT_MAX));
        for (;;) {
            // Refilled only when used up, because fill writes from the start of the same buffer.
            if (z.avail_in == 0 && left > 0) {
                auto got = fill();
                if (!got) return std::unexpected(std::move(got.error()));
                z.next_in = s.input.get();
                z.avail_in = static_cast<uInt>(*got);
            }
            z.next_out = out;
            z.avail_out = out_size;
            const int status = inflate(&z, Z_NO_FLUSH);
            // Delivered before the status is looked at, since the call that reports the end of the
            // stream can also bring the last bytes.
            if (const std::size_t length = out_size - z.avail_out; length > 0) {
                if (auto given = deliver(out, length); !given) return given;
            }
            if (status == Z_STREAM_END) break;
            if (status == Z_OK) continue;
            // No progress without more input: a stream cut short ends here, the checks below tell the rest.
            if (status == Z_BUF_ERROR && z.avail_in == 0) {
                if (left == 0) break;
                continue;
            }
            return std::unexpected(zip_error(ZIP_ER_ZLIB, status));
        }
    }
    // Also catches most streams that were cut short, since the missing bytes change the sum.
    if (crc != entry.crc) return std::unexpected(zip_error(ZIP_ER_CRC));
    // Too much data was refused in deliver, so what is left to find here is too little.
    if (produced != entry.size) return std::unexpected(zip_error(ZIP_ER_INCONS));
    return {};
}

}  // namespace korvale::installer
