// UTF-8 and UTF-16 from outside (file contents, names, the command line): conversions never fault, always
// give well-formed text, and give valid text back unchanged.
#include <string>

#include "core/utf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto bytes = fuzz::as_text(data, size);

    const auto sanitized = core::sanitize_utf8(bytes);
    FUZZ_CHECK(core::is_valid_utf8(sanitized));
    const bool valid = core::is_valid_utf8(bytes);
    FUZZ_CHECK(valid == (sanitized == bytes));

    const auto wide = core::utf8_to_utf16(bytes);
    // Both replace each invalid piece by one U+FFFD, so they agree.
    FUZZ_CHECK(wide == core::utf8_to_utf16(sanitized));
    const auto narrow = core::utf16_to_utf8(wide);
    FUZZ_CHECK(narrow == sanitized);

    // The same bytes read as UTF-16 units: well-formed UTF-8 out, and the units back when no surrogate is
    // left unpaired.
    const auto units = fuzz::as_utf16(data, size);
    const auto from_units = core::utf16_to_utf8(units);
    FUZZ_CHECK(core::is_valid_utf8(from_units));
    bool paired = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            paired = false;
        }
    }
    if (paired) FUZZ_CHECK(core::utf8_to_utf16(from_units) == units);

    const auto lowered = core::ascii_lower(bytes);
    FUZZ_CHECK(lowered.size() == bytes.size());
    FUZZ_CHECK(core::is_valid_utf8(lowered) == valid);
    return 0;
}
