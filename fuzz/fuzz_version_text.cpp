// Version texts from the service: judged without fault, and the white space trimming around them never
// cuts into a character.
#include <string>

#include "core/text.h"
#include "core/utf.h"
#include "core/version_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto text = fuzz::as_text(data, size);

    const auto trimmed = core::trim_unicode_whitespace(text);
    FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
    FUZZ_CHECK(core::trim_unicode_whitespace(trimmed) == trimmed);
    if (core::is_valid_utf8(text)) FUZZ_CHECK(core::is_valid_utf8(trimmed));

    if (core::is_plausible_version(text)) {
        FUZZ_CHECK(!trimmed.empty() && trimmed.size() <= 64);
        FUZZ_CHECK(
            trimmed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.") ==
            std::string_view::npos);
    }
    return 0;
}
