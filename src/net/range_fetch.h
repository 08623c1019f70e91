#pragma once
// Reading a file of the service in parts: byte ranges, each guarded by the validator of the first answer, so
// that every part comes from the same version of the file. Multipart answers where the server gives them,
// one range per request on the same connection otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_ranges.h"
#include "core/error.h"
#include "net/http_client.h"

namespace korvale::net {

class RangedFile {
public:
    using Sink = std::function<core::Result<void>(std::uint64_t offset, std::string_view bytes)>;

    // Asks for the last `tail` bytes: the answer tells the file's size and the validator that guards every
    // later request. Fails on any answer other than a 206 for exactly those bytes with a usable validator.
    static core::Result<RangedFile> open(HttpClient& client, std::string url, std::uint64_t tail,
                                         std::string& tail_bytes);

    std::uint64_t size() const { return size_; }

    // Fetches the spans in ascending order and hands on their bytes in that order. Fails, before a byte of
    // it is handed on, on an answer for other bytes than asked (a changed file, a 200, another
    // Content-Range, a malformed multipart answer). An answer that breaks off is continued with a range
    // from where it stopped, up to three times (each a warning); after that it fails.
    core::Result<void> fetch(std::span<const core::ByteSpan> spans, const Sink& sink);

private:
    RangedFile(HttpClient& client, std::string url, std::string validator, std::uint64_t size);
    // How far a request's answer came: the end of the bytes handed on, and whether it broke off after a
    // right start (a transport failure or a short answer, not a wrong answer).
    struct Reached {
        std::uint64_t end = 0;
        bool broke_off = false;
    };
    // false: the server answered with the whole file instead.
    core::Result<bool> request(std::span<const core::ByteSpan> spans, const Sink& sink, Reached& reached);

    HttpClient* client_;
    std::string url_;
    std::string validator_;
    std::uint64_t size_;
    std::optional<bool> multipart_;  // whether the server answers several ranges at once; unknown at first
};

}  // namespace korvale::net
