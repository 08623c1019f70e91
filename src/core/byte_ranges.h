#pragma once
// Asking for parts of a file: which byte spans to ask for, the Range header that asks, and reading a
// multipart/byteranges answer as it arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvale::core {

struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive

    std::uint64_t size() const { return last - first + 1; }
    bool operator==(const ByteSpan&) const = default;
};

// The spans sorted, with overlapping or touching ones and those less than `max_gap` bytes apart joined:
// fetching a small gap costs less than another part or request.
std::vector<ByteSpan> merge_spans(std::vector<ByteSpan> spans, std::uint64_t max_gap);

// "bytes=0-99,200-299".
std::string range_header_value(std::span<const ByteSpan> spans);

// The boundary of a "multipart/byteranges; boundary=..." content type (quoted or not); nullopt for any other
// type or a boundary that RFC 2046 does not allow.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Reads a multipart/byteranges body piece by piece. Each part must carry exactly the next of the spans asked
// for (of a file of `total` bytes), with all its bytes; anything else is refused before a byte of the part
// is handed on.
class MultipartReader {
public:
    using DataSink = std::function<Result<void>(std::uint64_t offset, std::string_view bytes)>;

    MultipartReader(std::string boundary, std::vector<ByteSpan> expected, std::uint64_t total);

    Result<void> feed(std::string_view bytes, const DataSink& sink);
    // The body has ended: fails unless every part arrived whole and the closing delimiter was seen.
    Result<void> finish() const;
    // Parts whose bytes have all been handed on.
    std::size_t parts_done() const { return done_; }

private:
    enum class Stage { Preamble, AfterDelimiter, Headers, Data, AfterData, Epilogue };
    Result<void> end_of_headers();

    std::string delimiter_;  // "--" boundary
    std::vector<ByteSpan> expected_;
    std::uint64_t total_;
    Stage stage_ = Stage::Preamble;
    std::string pending_;  // bytes of a delimiter or header line not yet complete
    std::optional<ByteSpan> part_range_;
    std::uint64_t left_ = 0;
    std::size_t done_ = 0;
};

// A size for people: "512 bytes", "2.5 KB", "1.2 MB", "3.4 GB" (powers of 1000, one decimal).
std::string size_text(std::uint64_t bytes);

}  // namespace korvale::core
