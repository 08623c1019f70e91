// The log filter variable: any text gives a filter, and the filter answers for any target.
#include <string>

#include "core/log_filter.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    // Filter text, then after the first line break a target to ask about.
    const auto input = fuzz::as_text(data, size);
    const auto newline = input.find('\n');
    const auto text = input.substr(0, newline);
    const auto target = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const auto filter = core::parse_log_filter(text);
    for (std::size_t i = 0; i < filter.targets.size(); ++i) {
        const auto& [name, level] = filter.targets[i];
        FUZZ_CHECK(!name.empty());
        FUZZ_CHECK(name.find(',') == std::string::npos && name.find('=') == std::string::npos);
        FUZZ_CHECK(level != core::LogLevel::off || text.find('=') != std::string_view::npos);
        for (std::size_t k = 0; k < i; ++k) FUZZ_CHECK(filter.targets[k].first != name);
        // A target's own directive is the longest that covers it.
        FUZZ_CHECK(filter.level_for(name) == level);
    }
    (void)filter.level_for(target);
    (void)core::parse_log_style(input);
    return 0;
}
