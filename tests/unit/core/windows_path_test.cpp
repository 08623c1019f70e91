/*
 * Checks is_below_windows_folder against a table of paths, asking each one with the root written
 * both without and with a trailing backslash.
 */
#include "core/windows_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

TEST(WindowsPath, BelowAFolderMeansInsideIt) {
    struct Case {
        std::string path;
        bool below;
    };
    const std::string root = R"(C:\Users\u\AppData\Local\Korvale)";
    const std::vector<Case> cases = {
        {R"(C:\Users\u\AppData\Local\Korvale\clients\2021\VantorPlayer.exe)", true},
        {R"(c:\users\U\appdata\local\KORVALE\KorvalePlayerLauncher.exe)", true},
        {R"(\\?\C:\Users\u\AppData\Local\Korvale\Studio\2021\VantorStudio.exe)", true},
        {"C:/Users/u/AppData/Local/Korvale/x.exe", true},
        {R"(C:\Users\u\AppData\Local\Korvale)", false},
        {R"(C:\Users\u\AppData\Local\Korvale\)", false},
        {R"(C:\Users\u\AppData\Local\KorvaleOther\x.exe)", false},
        {R"(C:\Users\u\AppData\Local\Vantor\x.exe)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_below_windows_folder(c.path, root), c.below);
        EXPECT_EQ(is_below_windows_folder(c.path, root + "\\"), c.below);
    }
    // An empty root contains nothing.
    EXPECT_FALSE(is_below_windows_folder(R"(C:\x.exe)", ""));
}

}  // namespace
}  // namespace korvale::core
