// A server's answer to a range request: its Content-Range and dates are read without fault, a range read is
// well ordered, and only the exact rest of the body counts as its continuation.
#include <fmt/format.h>

#include <string>

#include "core/range_request.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);

    if (const auto range = core::parse_content_range(text)) {
        FUZZ_CHECK(range->first <= range->last);
        const std::string again =
            fmt::format("bytes {}-{}/{}", range->first, range->last,
                        range->total ? fmt::format("{}", *range->total) : std::string("*"));
        const auto reread = core::parse_content_range(again);
        FUZZ_CHECK(reread && reread->first == range->first && reread->last == range->last &&
                   reread->total == range->total);
        if (range->total && *range->total > 0) {
            const bool rest = core::continues_at(*range, range->first, *range->total);
            FUZZ_CHECK(rest == (range->last + 1 == *range->total));
        }
        FUZZ_CHECK(!core::continues_at(*range, range->first + 1, range->last + 1));
    }
    (void)core::parse_http_date(text);
    return 0;
}
