// Outside text on its way into a log record: once escaped it holds no control character, so it cannot end
// the record or start a forged one, and text without any is left as it is.
#include <string>

#include "core/log_text.h"
#include "fuzz_support.h"

namespace {

bool is_control_byte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);
    const auto escaped = core::escape_control_characters(text);

    FUZZ_CHECK(!core::has_control_characters(escaped));
    FUZZ_CHECK(core::has_control_characters(text) == (escaped != text));
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        const auto c = static_cast<unsigned char>(escaped[i]);
        FUZZ_CHECK(!is_control_byte(c));
        // U+0080 to U+009F are C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < escaped.size()) {
            const auto next = static_cast<unsigned char>(escaped[i + 1]);
            FUZZ_CHECK(next < 0x80 || next > 0x9F);
        }
    }
    // Only control characters grow, each to at most six bytes.
    FUZZ_CHECK(escaped.size() >= text.size() && escaped.size() <= 6 * text.size());
    return 0;
}
