// A multipart/byteranges answer read piece by piece: whatever the body, only bytes of the spans asked for are
// handed on, in ascending order and each once; how the body is cut into pieces changes nothing; a
// well-formed answer of the spans hands on exactly the file's bytes at them.
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_ranges.h"
#include "fuzz_support.h"

namespace {

using korvale::core::ByteSpan;
using korvale::core::MultipartReader;

constexpr std::uint64_t total = 4096;
const std::string boundary = "KORVALE_PARTS_0123456789";

struct Outcome {
    std::vector<std::pair<std::uint64_t, std::string>> handed;  // joined where they continue each other
    bool fed = false;
    bool finished = false;
};

// Feeds the body in pieces of the given sizes (cycled), checking every hand-over against the spans.
Outcome read(const std::vector<ByteSpan>& spans, std::string_view body, const std::vector<std::size_t>& pieces) {
    Outcome outcome;
    MultipartReader reader(boundary, spans, total);
    std::size_t span = 0;
    std::uint64_t next = spans.front().first;
    const auto sink = [&](std::uint64_t offset, std::string_view bytes) -> korvale::core::Result<void> {
        FUZZ_CHECK(!bytes.empty());
        // Each byte is the next one of the spans: within the current span, or the start of a later one once
        // the current one is whole.
        if (offset != next) {
            FUZZ_CHECK(next == spans[span].last + 1 && span + 1 < spans.size() && offset == spans[span + 1].first);
            ++span;
        }
        FUZZ_CHECK(offset + bytes.size() - 1 <= spans[span].last);
        next = offset + bytes.size();
        if (!outcome.handed.empty() && outcome.handed.back().first + outcome.handed.back().second.size() == offset) {
            outcome.handed.back().second.append(bytes);
        } else {
            outcome.handed.emplace_back(offset, std::string(bytes));
        }
        return {};
    };
    std::size_t at = 0;
    std::size_t cut = 0;
    outcome.fed = true;
    while (at < body.size()) {
        const std::size_t length = std::max<std::size_t>(1, pieces.empty() ? body.size() : pieces[cut++ % pieces.size()]);
        if (!reader.feed(body.substr(at, length), sink)) {
            outcome.fed = false;
            break;
        }
        at += length;
    }
    outcome.finished = outcome.fed && reader.finish().has_value();
    if (outcome.finished) {
        FUZZ_CHECK(reader.parts_done() == spans.size());
        std::uint64_t wanted = 0;
        std::uint64_t got = 0;
        for (const auto& s : spans) wanted += s.size();
        for (const auto& [offset, bytes] : outcome.handed) got += bytes.size();
        FUZZ_CHECK(got == wanted);
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The spans: up to four, ascending and apart, from the first bytes.
    std::vector<ByteSpan> spans;
    std::uint64_t from = 0;
    const std::size_t count = 1 + data[0] % 4;
    for (std::size_t i = 0; i < count && from < total; ++i) {
        const std::uint64_t first = from + data[1 + i % 3] % 200;
        const std::uint64_t last = first + data[(2 + i) % 4] % 300;
        if (last >= total) break;
        spans.push_back({first, last});
        from = last + 2;
    }
    if (spans.empty()) return 0;
    const auto body = korvale::fuzz::as_text(data + 4, size - 4);
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < 4; ++i) pieces.push_back(1 + data[i] % 97);

    // Any body: the checks of every hand-over hold, and pieces of any size read as the whole does.
    const Outcome whole = read(spans, body, {});
    const Outcome cut = read(spans, body, pieces);
    FUZZ_CHECK(whole.finished == cut.finished);
    if (whole.finished) FUZZ_CHECK(whole.handed == cut.handed);

    // A well-formed answer of these spans, the file's bytes taken from the input: exactly those bytes.
    std::string file(total, '\0');
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(body.empty() ? i : body[i % body.size()]);
    std::string answer;
    for (const auto& span : spans) {
        answer += fmt::format("\r\n--{}\r\nContent-Type: application/zip\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                              boundary, span.first, span.last, total);
        answer += file.substr(span.first, span.size());
    }
    answer += fmt::format("\r\n--{}--\r\n", boundary);
    const Outcome formed = read(spans, answer, pieces);
    FUZZ_CHECK(formed.finished);
    std::vector<std::pair<std::uint64_t, std::string>> expected;
    for (const auto& span : spans) expected.emplace_back(span.first, file.substr(span.first, span.size()));
    FUZZ_CHECK(formed.handed == expected);
    return 0;
}
