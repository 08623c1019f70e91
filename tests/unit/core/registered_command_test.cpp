#include "core/registered_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvale::core {
namespace {

constexpr const char* kLauncher = R"(C:\Users\Zoë\AppData\Local\Korvale\KorvalePlayerLauncher.exe)";

TEST(RegisteredCommand, IsOursOnlyWhenItStartsThisLauncherCopy) {
    struct Case {
        std::string command;
        bool ours;
    };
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
        SCOPED_TRACE(c.command);
        EXPECT_EQ(command_starts_program(c.command, kLauncher), c.ours);
    }
}

}  // namespace
}  // namespace korvale::core
