// Base64 from the session store: any text decodes without fault, only canonical text decodes, and every
// byte string comes back from its encoding.
#include <string>

#include "core/base64.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto input = fuzz::as_text(data, size);

    const auto encoded = core::base64_encode(input);
    FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
    FUZZ_CHECK(core::base64_decode(encoded) == std::string(input));

    if (const auto decoded = core::base64_decode(input)) {
        FUZZ_CHECK(core::base64_encode(*decoded) == input);
    }
    return 0;
}
