/*
 * Runs a table of window titles through branded_title and compares each result with the renamed
 * title, or with nullopt where nothing was replaced.
 */
#include "core/branded_title.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(BrandedTitle, EveryCaseSensitiveVantorBecomesKorvale) {
    struct Case {
        std::string title;
        std::optional<std::string> want;
    };
    // A match counts inside a longer word too: "VVantorr" keeps its outer letters and gives
    // "VKorvaler". Without a match the result is nullopt, not a copy of the title.
    const std::vector<Case> cases = {
        {"Vantor", "Korvale"},
        {"Vantor Player", "Korvale Player"},
        {"Vantor - Vantor Studio", "Korvale - Korvale Studio"},
        {"VantorVantor", "KorvaleKorvale"},
        {"VVantorr", "VKorvaler"},
        {"Vanto", std::nullopt},
        {"vantor player", std::nullopt},
        {"VANTOR", std::nullopt},
        {"Korvale Player", std::nullopt},
        {"", std::nullopt},
        // Text around the name is kept byte for byte, whatever it is.
        {"\xC3\xA9 Vantor \xEF\xBF\xBD", "\xC3\xA9 Korvale \xEF\xBF\xBD"},
    };
    for (const auto& [title, want] : cases) {
        SCOPED_TRACE(title);
        EXPECT_EQ(branded_title(title), want);
    }
}

}  // namespace
}  // namespace korvale::core
