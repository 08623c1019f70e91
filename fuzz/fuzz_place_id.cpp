// The place a watcher reports on, found in the client's arguments: only digits, taken from those arguments.
#include <string>

#include "core/place_id.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    // One argument per line.
    const auto arguments = fuzz::split_at(fuzz::as_text(data, size), '\n');
    const auto place = core::determine_place_id(std::nullopt, arguments);
    if (!place) return 0;
    FUZZ_CHECK(!place->empty() && place->find_first_not_of("0123456789") == std::string::npos);
    bool found = false;
    for (const auto& argument : arguments) found = found || argument.find(*place) != std::string::npos;
    FUZZ_CHECK(found);
    return 0;
}
