// The launch process's own command line, as Windows hands it over: split, converted and read into options,
// and its place file made absolute.
#include <algorithm>
#include <string>

#include "core/command_line.h"
#include "core/command_line_options.h"
#include "core/place_file.h"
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
    // The place file made absolute: only its own argument changes, and the options read back the same but
    // for that path, which is fully qualified now.
    const auto absolute = [](std::string_view path) { return "C:\\Users\\p\\" + std::string(path); };
    const auto resolved = core::with_absolute_place_file(arguments, absolute);
    FUZZ_CHECK(resolved.size() == arguments.size());
    const auto again = core::parse_command_line(resolved);
    FUZZ_CHECK(again.client_year == options.client_year && again.launch_uri == options.launch_uri);
    FUZZ_CHECK(again.studio == options.studio && again.installer == options.installer &&
               again.launch == options.launch);
    FUZZ_CHECK(again.open_path.has_value() == options.open_path.has_value());
    if (options.open_path) {
        const bool qualified = core::is_fully_qualified_path(*options.open_path);
        FUZZ_CHECK(*again.open_path == (qualified ? *options.open_path : absolute(*options.open_path)));
        FUZZ_CHECK(core::is_fully_qualified_path(*again.open_path));
    }
    std::size_t changed = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) changed += resolved[i] != arguments[i] ? 1 : 0;
    FUZZ_CHECK(changed <= 1);

    FUZZ_CHECK(!core::window_title(options).empty());
    FUZZ_CHECK(core::initial_status_text(options).ends_with(" ..."));
    return 0;
}
