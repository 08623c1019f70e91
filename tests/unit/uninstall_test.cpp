// What the uninstall decides without the system: which registered commands are this install's, which
// programs run from the install root, and what the player is told.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/registered_command.h"
#include "core/uninstall_refusal.h"
#include "core/windows_path.h"

namespace korvale::core {
namespace {

// The non-ASCII ë in the user name is there on purpose, since one row below depends on how such
// letters compare.
constexpr const char* kLauncher = R"(C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe)";

// Ownership turns on the program a command starts, so the launcher's path appearing only as an
// argument to other.exe does not count.
TEST(RegisteredCommand, IsOursOnlyWhenItStartsThisLauncherCopy) {
    struct Case {
        std::string command;
        bool ours;
    };
    // The true rows show that quotes, slash direction and the case of ASCII letters make no
    // difference. The ZOË row marks the limit: Ë and ë count as different letters, so the match
    // fails.
    const std::vector<Case> cases = {
        {R"("C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe" "%1")", true},
        {R"("c:/users/Zoë/appdata/local/korvale/korvaleplayerlauncher.exe" "%1")", true},
        {R"(C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe %1)", true},
        // Another install root, another program, one sharing the name's beginning, or nothing at all.
        {R"("D:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe" "%1")", false},
        {R"("C:\Users\ZOË\AppData\Local\Korvale\KorvalePlayerLauncher.exe" "%1")", false},
        {R"("C:\Other\other.exe" "C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe")", false},
        {R"("C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe.old" "%1")", false},
        {R"(C:\Users\Zoë\AppData\Local\Korvale Old\KorvalePlayerLauncher.exe "%1")", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // All rows share one EXPECT line, so the trace tells which command failed.
        SCOPED_TRACE(c.command);
        EXPECT_EQ(command_starts_program(c.command, kLauncher), c.ours);
    }
}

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
        // A trailing backslash on the root must not change any answer.
        EXPECT_EQ(is_below_windows_folder(c.path, root + "\\"), c.below);
    }
    // An empty root contains nothing, though as plain text it is a prefix of every path.
    EXPECT_FALSE(is_below_windows_folder(R"(C:\x.exe)", ""));
}

TEST(UninstallRefusal, SaysWhatToClose) {
    struct Case {
        RunningInstall running;
        std::optional<std::string> message;
    };
    const std::string player = R"(C:\R\Korvale\clients\2021\VantorPlayer.exe)";
    // An empty state gives nullopt, which means no refusal. The second row sets both the watcher
    // and a program, and the game message wins. Otherwise the first program is named by its file
    // name and the rest are counted: three entries give "2 other programs", even when all three
    // are the same path, because repeats are not merged.
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{.player_watcher = true, .programs_below_root = {player}},
         "Korvale cannot be uninstalled while a game started from it runs. Close the game and try again."},
        {{.headless_launch = true},
         "Korvale cannot be uninstalled while a launch is under way. Wait for it to finish and try again."},
        {{.programs_below_root = {player}},
         "Korvale cannot be uninstalled while VantorPlayer.exe runs from its folder. Close it and try again."},
        {{.programs_below_root = {player, "C:/R/Korvale/Studio/2021/VantorStudio.exe"}},
         "Korvale cannot be uninstalled while VantorPlayer.exe and 1 other program run from its folder. Close them "
         "and try again."},
        {{.programs_below_root = {player, player, player}},
         "Korvale cannot be uninstalled while VantorPlayer.exe and 2 other programs run from its folder. Close "
         "them and try again."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uninstall_refusal(c.running), c.message);
    }
}

}  // namespace
}  // namespace korvale::core
