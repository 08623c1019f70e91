// Response heads from a server or a proxy, one raw line at a time as libcurl hands them over: any lines are
// taken without fault, the caps hold, and what is kept is well-formed.
#include <string>

#include "core/response_head.h"
#include "fuzz_support.h"

namespace {

using korvale::core::ResponseHead;

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

void check_headers(const ResponseHead& head) {
    std::size_t bytes = 0;
    for (const auto& [name, value] : head.headers()) {
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find_first_of(":\r\n") == std::string::npos);
        FUZZ_CHECK(value.find('\n') == std::string::npos);
        FUZZ_CHECK(value.empty() || (!is_blank(value.front()) && !is_blank(value.back())));
        bytes += name.size() + value.size();
    }
    FUZZ_CHECK(bytes <= ResponseHead::max_head_bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    // A first byte from 0xF0 up takes the lines sixteen times over and each line's text one to eight times
    // (low two bits), so that inputs of a few KiB reach the caps; other inputs are taken as they are.
    if (size == 0) return 0;
    auto lines = fuzz::split_at(fuzz::as_text(data + 1, size - 1), '\n');
    const bool amplified = data[0] >= 0xF0;
    const std::size_t rounds = amplified ? 16 : 1;
    const std::size_t widen = amplified ? std::size_t{1} << (data[0] & 3) : 1;
    for (auto& line : lines) {
        std::string wide;
        for (std::size_t i = 0; i < widen; ++i) wide += line;
        line = std::move(wide);
    }

    ResponseHead head;
    std::size_t fed = 0;
    const auto feed = [&] {
        for (std::size_t round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < lines.size(); ++i) {
                // Lines come with their end, as received; the last piece may lack one.
                const std::string raw = i + 1 < lines.size() ? lines[i] + "\n" : lines[i];
                if (raw.empty()) continue;
                fed += raw.size();
                const auto added = head.add_line(raw);
                if (raw.size() > ResponseHead::max_line_bytes) FUZZ_CHECK(!added);
                if (!added) {
                    // Only a cap refuses a head, and the transfer ends there.
                    FUZZ_CHECK(raw.size() > ResponseHead::max_line_bytes ||
                               fed > ResponseHead::max_head_bytes);
                    return;
                }
                FUZZ_CHECK(head.status() >= 0 && head.status() <= 999);
                if (raw == "\r\n" || raw == "\n") FUZZ_CHECK(head.complete());
            }
        }
    };
    feed();
    check_headers(head);
    return 0;
}
