// The launch process's own command line, as Windows hands it over: split, converted and read into options.
#include <algorithm>
#include <string>

#include "core/command_line.h"
#include "core/command_line_options.h"
#include "core/utf.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    // Readable seeds: the input is the line in UTF-8, as it would be typed.
    const auto line = core::utf8_to_utf16(fuzz::as_text(data, size));
    const auto arguments = core::program_arguments(line);
    const auto options = core::parse_command_line(arguments);

    const auto& year = options.client_year;
    FUZZ_CHECK(year.size() == 4 && std::ranges::all_of(year, [](char c) { return c >= '0' && c <= '9'; }));
    FUZZ_CHECK(year >= "2008" && year <= "2030");
    // Options only ever carry an argument as given.
    for (const auto* taken : {&options.launch_uri, &options.open_path}) {
        if (*taken) FUZZ_CHECK(std::ranges::find(arguments, **taken) != arguments.end());
    }
    FUZZ_CHECK(!core::window_title(options).empty());
    FUZZ_CHECK(core::initial_status_text(options).ends_with(" ..."));
    return 0;
}
