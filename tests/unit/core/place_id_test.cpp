#include "core/place_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(PlaceId, ShapeIsOneToTwentyDigits) {
    for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{{"1", true},
                                                                              {"01818", true},
                                                                              {std::string(20, '9'), true},
                                                                              {std::string(21, '9'), false},
                                                                              {"", false},
                                                                              {"12a", false},
                                                                              {"-1", false},
                                                                              {" 1", false}}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_place_id(text), want);
    }
}

TEST(PlaceId, FromJoinRequestOrArguments) {
    struct Case {
        std::optional<std::string> modern_join;
        std::vector<std::string> args;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"1818", {"-placeId", "4242"}, "1818"},
        {std::nullopt, {"-task", "EditPlace", "-placeId", "4242"}, "4242"},
        {std::nullopt, {"-PLACEID", "5"}, "5"},
        {std::nullopt, {"-placeid", "42a"}, std::nullopt},
        {std::nullopt, {"-placeid", ""}, std::nullopt},
        {std::nullopt, {"-placeid"}, std::nullopt},
        {std::nullopt, {"x?placeId=77abc"}, "77"},
        {std::nullopt, {"https://h/j?PLACEID=9&placeid=8"}, "9"},
        // Only the first "placeid=" counts within one argument; a later argument can still name the place.
        {std::nullopt, {"a?placeid=x&placeid=3", "b?placeid=4"}, "4"},
        {std::nullopt, {"-placeid", "42a", "-j", "u?placeId=6"}, "6"},
        {std::nullopt, {"-j", "u?placeId=6", "-placeId", "7"}, "6"},
        {std::nullopt, {"--app", "-b", "0", "--rloc", "en_us"}, std::nullopt},
        // One shape with the launch request's place id: at most 20 digits, from either form.
        {std::nullopt, {"-placeId", std::string(20, '7')}, std::string(20, '7')},
        {std::nullopt, {"-placeId", std::string(21, '7')}, std::nullopt},
        {std::nullopt, {"u?placeId=" + std::string(20, '8') + "&x"}, std::string(20, '8')},
        {std::nullopt, {"u?placeId=" + std::string(21, '8')}, std::nullopt},
        {std::nullopt, {"-placeId", std::string(21, '7'), "u?placeid=9"}, "9"},
        {std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(determine_place_id(c.modern_join, c.args), c.want);
    }
}

}  // namespace
}  // namespace korvale::core
