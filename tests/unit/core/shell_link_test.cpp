#include "core/shell_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/utf.h"

namespace korvale::core {
namespace {

TEST(ShellLink, AQuotedLinkThatWouldSplitIsOneArgument) {
    struct Case {
        std::u16string line;
        std::optional<std::string> link;
    };
    const std::vector<Case> cases = {
        // The registered command with a link holding quotes, options and a place file.
        {uR"("C:\K\L.exe" "korvale-player:1+launchmode:play" --install --studio "x")",
         R"(korvale-player:1+launchmode:play" --install --studio "x)"},
        {uR"("C:\K\L.exe" "KORVALE-Studio:1" "C:\a.korvalevtm")", R"(KORVALE-Studio:1" "C:\a.korvalevtm)"},
        {uR"("C:\K\L.exe" "korvale-player:1\\" --client 2017 "x")", R"(korvale-player:1\\" --client 2017 "x)"},
        {u"C:\\K\\L.exe\t\"korvale-player:a\"\"\" b\"", "korvale-player:a\"\"\" b"},
        // One argument already: split as usual.
        {uR"("C:\K\L.exe" "korvale-player:1+launchmode:play --install")", std::nullopt},
        {uR"("C:\K\L.exe" "korvale-player:1\" --install \"")", std::nullopt},
        // Not the shell's form: no quote before the link, none at the end, or no launch URI.
        {uR"("C:\K\L.exe" korvale-player:1 --studio "x")", std::nullopt},
        {uR"("C:\K\L.exe" "korvale-player:1" --studio)", std::nullopt},
        {uR"("C:\K\L.exe" "https://x" --install "y")", std::nullopt},
        {uR"("C:\K\L.exe" "korvale-playerx:1" --install "y")", std::nullopt},
        {uR"("C:\K\L.exe" --open "C:\a b.korvalevtm")", std::nullopt},
        {uR"("C:\K\L.exe" "--rpc-play" "C:\c.exe")", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell_link(c.line), c.link) << utf16_to_utf8(c.line);
    }
}

}  // namespace
}  // namespace korvale::core
