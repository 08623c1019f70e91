#include "net/range_fetch.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/range_request.h"

namespace korvale::net {
namespace {

// Ranges per multipart request: a Range header of about 1.5 KB, well within what servers take.
constexpr std::size_t max_parts = 64;
// An answer that breaks off is continued from where it stopped this often, after a pause doubled each time,
// as a whole download is resumed.
constexpr int max_continuations = 3;
constexpr std::chrono::milliseconds first_pause{500};

std::string spans_text(std::span<const core::ByteSpan> spans) {
    return spans.size() == 1 ? fmt::format("bytes {}-{}", spans.front().first, spans.front().last)
                             : fmt::format("{} ranges from byte {}", spans.size(), spans.front().first);
}

// The answer's validator in the kind of the one kept (an ETag, or a Last-Modified date), when it has one.
std::optional<std::string_view> answered_validator(const core::HeaderList& headers, std::string_view kept) {
    const bool tag = kept.starts_with('"') || kept.starts_with("W/");
    return core::single_header(headers, tag ? "ETag" : "Last-Modified");
}

}  // namespace

RangedFile::RangedFile(HttpClient& client, std::string url, std::string validator, std::uint64_t size)
    : client_(&client), url_(std::move(url)), validator_(std::move(validator)), size_(size) {}

core::Result<RangedFile> RangedFile::open(HttpClient& client, std::string url, std::uint64_t tail,
                                          std::string& tail_bytes) {
    tail_bytes.clear();
    std::optional<core::ContentRange> range;
    std::string validator;
    StreamedGet get;
    get.request_headers = {{"Range", fmt::format("bytes=-{}", tail)}};
    get.on_head = [&](long status, const core::HeaderList& headers) -> core::Result<void> {
        if (status != 206) {
            return core::fail(fmt::format("the server answered a range request with status {}", status));
        }
        const auto value = core::single_header(headers, "Content-Range");
        range = value ? core::parse_content_range(*value) : std::nullopt;
        if (!range || !range->total || range->last + 1 != *range->total ||
            range->first != *range->total - std::min(*range->total, tail)) {
            return core::fail(fmt::format(
                "the server answered a request for the last {} bytes with {}", tail,
                value ? fmt::format("Content-Range {}", *value) : std::string("no Content-Range")));
        }
        auto guard = core::range_validator(headers);
        if (!guard) return core::fail("the answer carries no validator that could guard later range requests");
        validator = std::move(*guard);
        return {};
    };
    get.on_body = [&](std::string_view bytes) -> core::Result<void> {
        if (bytes.size() > range->last - range->first + 1 - tail_bytes.size()) {
            return core::fail("the answer is longer than its range");
        }
        tail_bytes.append(bytes);
        return {};
    };
    if (auto done = get_streamed(client, url, get); !done) return std::unexpected(std::move(done.error()));
    if (tail_bytes.size() != range->last - range->first + 1) {
        return core::fail(fmt::format("the answer for the last {} bytes is short", tail));
    }
    return RangedFile(client, std::move(url), std::move(validator), *range->total);
}

core::Result<bool> RangedFile::request(std::span<const core::ByteSpan> spans, const Sink& sink, Reached& reached) {
    const bool several = spans.size() > 1;
    bool whole = false;
    bool head_taken = false;
    bool body_failed = false;
    const Sink counted = [&](std::uint64_t offset, std::string_view bytes) -> core::Result<void> {
        auto taken = sink(offset, bytes);
        if (taken) reached.end = offset + bytes.size();
        return taken;
    };
    std::optional<core::MultipartReader> parts;
    std::uint64_t received = 0;  // of a single range
    StreamedGet get;
    get.request_headers = {{"Range", core::range_header_value(spans)}, {"If-Range", validator_}};
    std::optional<std::string> other_version;  // the validator of an answer from another version of the file
    long answered_status = 0;
    get.on_head = [&](long status, const core::HeaderList& headers) -> core::Result<void> {
        answered_status = status;
        if (status == 200 || status == 206) {
            // A server that ignores If-Range answers a changed file's bytes at the old offsets; one that
            // honours it sends the new file whole. Either way its validator tells.
            if (const auto answered = answered_validator(headers, validator_); answered && *answered != validator_) {
                other_version = std::string(*answered);
                return core::fail("an answer of another version");  // ends the request before its body
            }
        }
        if (status == 200) {
            whole = true;
            return core::fail("the whole file instead of its ranges");  // ends the request before its body
        }
        if (status != 206) {
            return core::fail(fmt::format("HTTP status {} for {} ({})", status, url_, spans_text(spans)));
        }
        const auto type = core::single_header(headers, "Content-Type");
        const auto boundary = type ? core::multipart_boundary(*type) : std::nullopt;
        if (several) {
            if (!boundary) {
                return core::fail(fmt::format("the server answered {} with a single part", spans_text(spans)));
            }
            parts.emplace(*boundary, std::vector(spans.begin(), spans.end()), size_);
            head_taken = true;
            return {};
        }
        const auto value = core::single_header(headers, "Content-Range");
        const auto range = value ? core::parse_content_range(*value) : std::nullopt;
        if (boundary || !range || range->first != spans.front().first || range->last != spans.front().last ||
            range->total != size_) {
            return core::fail(fmt::format(
                "the server answered a request for {} with {}", spans_text(spans),
                boundary ? std::string("several parts")
                         : value ? fmt::format("Content-Range {}", *value) : std::string("no Content-Range")));
        }
        head_taken = true;
        return {};
    };
    get.on_body = [&](std::string_view bytes) -> core::Result<void> {
        auto taken = [&]() -> core::Result<void> {
            if (parts) return parts->feed(bytes, counted);
            const std::uint64_t wanted = spans.front().size();
            if (bytes.size() > wanted - received) return core::fail("the answer is longer than its range");
            const std::uint64_t at = spans.front().first + received;
            received += bytes.size();
            return counted(at, bytes);
        }();
        if (!taken) body_failed = true;
        return taken;
    };
    auto done = get_streamed(*client_, url_, get);
    // An answer that was right as far as it came, and then stopped: the network's fault, not the server's.
    reached.broke_off = head_taken && !body_failed && !other_version &&
                        (!done || (!parts && received != spans.front().size()));
    if (other_version) {
        return core::fail(fmt::format(
            "the server answered a range request with {} of another version ({}, not {}): the bundle changed since "
            "its directory was read",
            answered_status == 200 ? "the whole file" : "bytes", *other_version, validator_));
    }
    if (whole) return false;
    if (!done) return std::unexpected(std::move(done.error()));
    if (parts) {
        if (auto finished = parts->finish(); !finished) return std::unexpected(std::move(finished.error()));
    } else if (received != spans.front().size()) {
        return core::fail(fmt::format("the answer for {} is short by {} bytes", spans_text(spans),
                                      spans.front().size() - received));
    }
    return true;
}

core::Result<void> RangedFile::fetch(std::span<const core::ByteSpan> asked, const Sink& sink) {
    std::vector<core::ByteSpan> spans(asked.begin(), asked.end());
    std::size_t at = 0;
    int continued = 0;
    while (at < spans.size()) {
        const std::size_t left = spans.size() - at;
        const std::size_t batch = multipart_ == false || left == 1 ? 1 : std::min(left, max_parts);
        Reached reached{spans[at].first};
        auto answered = request(std::span(spans).subspan(at, batch), sink, reached);
        if (!answered && reached.broke_off && continued < max_continuations) {
            // What arrived stays; the rest is asked for from the byte the answer broke off at.
            ++continued;
            while (at < spans.size() && spans[at].last < reached.end) ++at;
            if (at < spans.size() && spans[at].first < reached.end) spans[at].first = reached.end;
            const auto pause = first_pause * (1 << (continued - 1));
            log::get(log::installer)
                .warn("the download of {} broke off at byte {} ({}); asking for the rest in {} ms ({} of {})", url_,
                      reached.end, answered.error().text(), pause.count(), continued, max_continuations);
            std::this_thread::sleep_for(pause);
            continue;
        }
        if (!answered) return std::unexpected(std::move(answered.error()));
        if (!*answered) {
            if (batch > 1 && !multipart_) {
                // Many servers answer several ranges with the whole file but one range as asked.
                log::get(log::installer).debug("{} answers one range at a time", url_);
                multipart_ = false;
                continue;
            }
            return core::fail("the server answered a range request with the whole file: the bundle changed "
                              "since its directory was read");
        }
        if (batch > 1) multipart_ = true;
        at += batch;
    }
    return {};
}

}  // namespace korvale::net
