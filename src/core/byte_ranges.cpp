/*
 * Joins wanted byte spans, writes them as a Range header value, and checks and unpacks the
 * multipart answer as it streams in. MultipartReader::feed is a state machine that goes from
 * preamble to delimiter, headers and data, and round again until the closing delimiter. pending_
 * carries an incomplete piece over to the next call, so the input may be cut anywhere. done_
 * counts finished parts and so indexes the span the next part must match. Once the body has ended,
 * finish tells whether it was complete.
 */
#include "core/byte_ranges.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/range_request.h"

namespace korvale::core {
namespace {

// Bounds what pending_ can gather while the first delimiter is still being looked for.
constexpr std::size_t max_preamble = 4096;
constexpr std::size_t max_part_head = 16 * 1024;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// A carriage return goes only from the end: feed cuts the line feed off a header line and leaves
// the "\r" of its CRLF to this.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool boundary_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

// After sorting, each span need only be compared with the last merged one. With max_gap 10, 0-99
// and 110-199 join to 0-199, since 110 <= 99 + 1 + 10, while 111-199 would stay apart.
std::vector<ByteSpan> merge_spans(std::vector<ByteSpan> spans, std::uint64_t max_gap) {
    std::sort(spans.begin(), spans.end(), [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
    std::vector<ByteSpan> merged;
    for (const ByteSpan& span : spans) {
        if (!merged.empty() && span.first <= merged.back().last + 1 + max_gap) {
            // The larger end wins because a span may lie inside the one before: 0-99 followed by
            // 10-20 stays 0-99.
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

std::string range_header_value(std::span<const ByteSpan> spans) {
    std::string value = "bytes=";
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) value += ',';
        value += fmt::format("{}-{}", spans[i].first, spans[i].last);
    }
    return value;
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const auto semicolon = content_type.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view type = trimmed(content_type.substr(0, semicolon));
    constexpr std::string_view multipart = "multipart/byteranges";
    // Equal sizes turn the prefix test into a comparison of the whole type that ignores case.
    if (type.size() != multipart.size() || !starts_with_ignoring_case(type, multipart)) return std::nullopt;
    std::string_view rest = content_type.substr(semicolon + 1);
    while (!rest.empty()) {
        const auto next = rest.find(';');
        std::string_view parameter = trimmed(rest.substr(0, next));
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        if (!starts_with_ignoring_case(parameter, "boundary=")) continue;
        std::string_view value = parameter.substr(9);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // trimmed has already taken blanks off an unquoted value, so the test for a final space
        // concerns quoted ones such as "abc ".
        if (value.empty() || value.size() > 70 || value.back() == ' ' ||
            !std::all_of(value.begin(), value.end(), boundary_char))
            return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

MultipartReader::MultipartReader(std::string boundary, std::vector<ByteSpan> expected, std::uint64_t total)
    : delimiter_("--" + std::move(boundary)), expected_(std::move(expected)), total_(total) {}

// Runs at the blank line that closes a part's headers. The stage becomes Data only after the range
// has been matched, so the sink gets nothing of a part that is surplus, unlabelled or out of
// order.
Result<void> MultipartReader::end_of_headers() {
    if (!part_range_) return fail(fmt::format("part {} of the answer has no Content-Range", done_ + 1));
    if (done_ >= expected_.size()) return fail("the answer has more parts than ranges asked for");
    // The count check above must come first, as it keeps this index inside expected_.
    const ByteSpan& wanted = expected_[done_];
    if (*part_range_ != wanted) {
        return fail(fmt::format("part {} of the answer holds bytes {}-{}, not the {}-{} asked for", done_ + 1,
                                part_range_->first, part_range_->last, wanted.first, wanted.last));
    }
    left_ = wanted.size();
    stage_ = Stage::Data;
    return {};
}

// Each pass takes bytes off the front and changes the stage once a piece is complete. A failing
// sink ends the call and its error is returned as it is.
Result<void> MultipartReader::feed(std::string_view bytes, const DataSink& sink) {
    while (!bytes.empty()) {
        switch (stage_) {
        case Stage::Preamble: {
            const std::size_t before = pending_.size();
            pending_.append(bytes.substr(0, max_preamble));
            // The search covers the bytes held over as well, so a delimiter split between two
            // calls is found.
            const auto at = pending_.find(delimiter_);
            if (at == std::string::npos) {
                if (pending_.size() >= max_preamble) return fail("the answer's parts have no delimiter");
                bytes.remove_prefix(pending_.size() - before);
                break;
            }
            // Bytes held over were consumed by earlier calls: with 3 of them and a delimiter that
            // ends after byte 10 of pending_, this call gives up 7.
            bytes.remove_prefix(at + delimiter_.size() - before);
            pending_.clear();
            stage_ = Stage::AfterDelimiter;
            break;
        }
        case Stage::AfterDelimiter: {
            // The two characters that decide between another part and the end may arrive in
            // separate calls, so they are gathered one at a time.
            pending_ += bytes.front();
            bytes.remove_prefix(1);
            if (pending_.size() < 2) break;
            if (pending_ == "--") {
                if (done_ != expected_.size()) {
                    return fail(fmt::format("the answer ends after {} of {} parts", done_, expected_.size()));
                }
                stage_ = Stage::Epilogue;
            } else if (pending_ == "\r\n") {
                // Without this the range of the previous part would count for the new one.
                part_range_.reset();
                stage_ = Stage::Headers;
            } else {
                return fail("the answer's part delimiter is malformed");
            }
            pending_.clear();
            break;
        }
        case Stage::Headers: {
            const auto end = bytes.find('\n');
            const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
            pending_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (pending_.size() > max_part_head) return fail("a part head of the answer is too large");
            if (end == std::string_view::npos) break;
            const std::string_view line = trimmed(std::string_view(pending_).substr(0, pending_.size() - 1));
            if (line.empty()) {
                pending_.clear();
                if (auto ended = end_of_headers(); !ended) return ended;
                break;
            }
            if (starts_with_ignoring_case(line, "content-range:")) {
                if (part_range_) return fail("a part of the answer has two Content-Range headers");
                // 14 is the length of "content-range:". Comparing the total as well refuses a part
                // taken from a file of another size.
                const auto range = parse_content_range(trimmed(line.substr(14)));
                if (!range || range->total != total_) {
                    return fail(fmt::format("part {} of the answer has Content-Range {}", done_ + 1,
                                            trimmed(line.substr(14))));
                }
                part_range_ = ByteSpan{range->first, range->last};
            }
            // `line` is a view into pending_, so clearing has to wait until the line has been
            // used.
            pending_.clear();
            break;
        }
        case Stage::Data: {
            // The minimum is taken in 64 bits before the cast, so a large left_ is not cut short
            // where size_t is narrower.
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
            // The place in the whole file: with 40 bytes left of the span 200-299 it is 299 + 1 -
            // 40 = 260.
            const std::uint64_t offset = expected_[done_].last + 1 - left_;
            if (auto given = sink(offset, bytes.substr(0, take)); !given) return given;
            left_ -= take;
            bytes.remove_prefix(take);
            if (left_ == 0) {
                ++done_;
                stage_ = Stage::AfterData;
            }
            break;
        }
        case Stage::AfterData: {
            // Exactly CRLF and the delimiter: a part longer than its range shows here.
            const std::string expected = "\r\n" + delimiter_;
            // Takes no more than the delimiter still lacks; the bytes behind it belong to the
            // AfterDelimiter stage.
            const std::size_t take = std::min(expected.size() - pending_.size(), bytes.size());
            pending_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (!expected.starts_with(pending_)) {
                // The Data stage has already counted this part, so done_ is its number without
                // adding one.
                return fail(fmt::format("part {} of the answer does not end where its range does", done_));
            }
            if (pending_.size() == expected.size()) {
                pending_.clear();
                stage_ = Stage::AfterDelimiter;
            }
            break;
        }
        // Whatever follows the closing delimiter is ignored.
        case Stage::Epilogue:
            return {};
        }
    }
    return {};
}

Result<void> MultipartReader::finish() const {
    if (stage_ == Stage::Epilogue) return {};
    if (stage_ == Stage::Data) {
        return fail(fmt::format("part {} of the answer is short by {} bytes", done_ + 1, left_));
    }
    return fail(fmt::format("the answer ends after {} of {} parts", done_, expected_.size()));
}

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // From 999.95 on, one decimal would round to "1000.0", so 999950 bytes show as "1.0 MB"
    // instead of "1000.0 KB". The last unit has no successor and keeps growing.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace korvale::core
