// The process command line: any UTF-16 line splits without fault, and what it splits into builds a line that
// splits back the same; a list of arguments does the same the other way round.
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

using namespace korvale;

std::vector<std::u16string> split_back(const std::vector<std::u16string>& args) {
    const auto line = core::build_command_line(args);
    FUZZ_CHECK(line.has_value());
    return core::split_command_line(*line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the reading: a raw line, or a list of arguments separated by NUL units.
    if (size == 0) return 0;
    const std::u16string units = fuzz::as_utf16(data + 1, size - 1);

    if (data[0] % 2 == 0) {
        const auto args = core::split_command_line(units);
        FUZZ_CHECK(args.empty() == units.empty());
        // The program name's rule has no escape for a quote, so splitting never yields one there.
        if (!args.empty()) FUZZ_CHECK(args.front().find(u'"') == std::u16string::npos);
        FUZZ_CHECK(split_back(args) == args);

        const auto arguments = core::program_arguments(units);
        FUZZ_CHECK(arguments.size() == (args.empty() ? 0 : args.size() - 1));
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            FUZZ_CHECK(core::is_valid_utf8(arguments[i]));
            FUZZ_CHECK(arguments[i] == core::utf16_to_utf8(args[i + 1]));
        }
        return 0;
    }

    std::vector<std::u16string> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= units.size(); ++i) {
        if (i == units.size() || units[i] == u'\0') {
            args.push_back(units.substr(start, i - start));
            start = i + 1;
        }
    }
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto quoted = core::quote_command_line_argument(args[i]);
        const auto alone = core::split_command_line(u"p " + quoted);
        FUZZ_CHECK(alone.size() == 2 && alone[1] == args[i]);
    }
    const auto line = core::build_command_line(args);
    if (args.front().find(u'"') != std::u16string::npos) {
        FUZZ_CHECK(!line.has_value());
        return 0;
    }
    FUZZ_CHECK(line.has_value());
    FUZZ_CHECK(core::split_command_line(*line) == args);
    return 0;
}
