#include "core/command_line_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"

namespace korvale::core {
namespace {

struct Case {
    std::vector<std::string> args;
    std::string client_year = "2021";
    std::optional<std::string> launch_uri{}, open_path{};
    bool studio = false, installer = false, launch = false;
    bool uninstall = false, repair = false, quiet = false;
};

TEST(ParseCommandLine, ReadsOptionsUrisAndPlaceFiles) {
    const std::vector<Case> cases = {
        {.args = {}},
        {.args = {"--install"}, .installer = true},
        {.args = {"--installer", "--launch"}, .installer = true, .launch = true},
        {.args = {"--Studio", "--INSTALL"}},
        {.args = {"--rpc-play"}},
        {.args = {"x", "--rpc-studio"}},
        // Schemes.
        {.args = {"korvale-player:1+launchmode:play"}, .launch_uri = "korvale-player:1+launchmode:play"},
        {.args = {"KORVALE-Player:launchmode:play"}, .launch_uri = "KORVALE-Player:launchmode:play"},
        {.args = {"korvale-studio:launchmode:edit"},
         .launch_uri = "korvale-studio:launchmode:edit",
         .studio = true},
        {.args = {"korvale-playerx:a"}},
        {.args = {"korvale-player"}},
        {.args = {"other:korvale-player:x"}},
        {.args = {"korvale-studio:a", "korvale-player:b"}, .launch_uri = "korvale-player:b", .studio = true},
        {.args = {"--play-url", "anything at all"}, .launch_uri = "anything at all"},
        {.args = {"--play-url", "korvale-studio:a"}, .launch_uri = "korvale-studio:a"},
        {.args = {"--play-url", "a", "--play-url", "b"}, .launch_uri = "b"},
        // Explicit kind beats schemes and files wherever it stands; the last explicit one wins.
        {.args = {"korvale-studio:a", "--player"}, .launch_uri = "korvale-studio:a"},
        {.args = {"--player", "C:\\p\\x.korvalevtm"}, .open_path = "C:\\p\\x.korvalevtm"},
        {.args = {"--studio", "korvale-player:a"}, .launch_uri = "korvale-player:a", .studio = true},
        {.args = {"--studio", "--player"}},
        {.args = {"--player", "--studio"}, .studio = true},
        {.args = {"--player", "--open", "a.txt"}, .open_path = "a.txt"},
        {.args = {"--open", "a.txt"}, .open_path = "a.txt", .studio = true},
        {.args = {"--open", "a.txt", "--player"}, .open_path = "a.txt"},
        // Place files.
        {.args = {"C:\\My Places\\a.korvalevtm"}, .open_path = "C:\\My Places\\a.korvalevtm", .studio = true},
        {.args = {"dir/A.KorvaleVTM"}, .open_path = "dir/A.KorvaleVTM", .studio = true},
        {.args = {"a.b.korvalevtm"}, .open_path = "a.b.korvalevtm", .studio = true},
        {.args = {"..korvalevtm"}, .open_path = "..korvalevtm", .studio = true},
        {.args = {".korvalevtm"}},
        {.args = {"dir\\.korvalevtm"}},
        {.args = {"a.korvalevtm\\b"}},
        {.args = {"a.korvalevtm/"}},
        {.args = {"a.korvalevtmx"}},
        {.args = {"a.korvalevtm.bak"}},
        {.args = {"korvalevtm"}},
        {.args = {"x.korvalevtm", "y.korvalevtm"}, .open_path = "y.korvalevtm", .studio = true},
        // A value option takes the next argument whatever it is, and has no effect as the last one.
        {.args = {"--open", "--studio"}, .open_path = "--studio", .studio = true},
        {.args = {"--play-url", "--install"}, .launch_uri = "--install"},
        {.args = {"--play-url"}},
        {.args = {"korvale-player:a", "--play-url"}, .launch_uri = "korvale-player:a"},
        {.args = {"--open"}},
        {.args = {"--client"}},
        {.args = {"--client", "2017", "--client"}, .client_year = "2017"},
        // Client year.
        {.args = {"--client", "2017"}, .client_year = "2017"},
        {.args = {"--client", "2008"}, .client_year = "2008"},
        {.args = {"--client", "2030"}, .client_year = "2030"},
        {.args = {"--client", "2031"}},
        {.args = {"--client", "2007"}},
        {.args = {"--client", "21"}},
        {.args = {"--client", "02017"}},
        {.args = {"--client", "２０１７"}},
        {.args = {"--client", "2017", "--client", "2031"}},
        {.args = {"korvale-player:clientyear:2017"},
         .client_year = "2017",
         .launch_uri = "korvale-player:clientyear:2017"},
        {.args = {"--play-url", "x:clientyear:2026"},
         .client_year = "2026",
         .launch_uri = "x:clientyear:2026"},
        {.args = {"korvale-player:clientyear:2017", "--client", "2026"},
         .client_year = "2026",
         .launch_uri = "korvale-player:clientyear:2017"},
        // An invalid --client value is still a candidate, so the URI is not consulted.
        {.args = {"--client", "21", "korvale-player:clientyear:2017"},
         .launch_uri = "korvale-player:clientyear:2017"},
        {.args = {"korvale-player:clientyear:2031"}, .launch_uri = "korvale-player:clientyear:2031"},
        {.args = {"--play-url", "no-separator"}, .launch_uri = "no-separator"},
        // The uninstall, quiet or not; the names are exact.
        {.args = {"--uninstall"}, .uninstall = true},
        {.args = {"--uninstall", "--quiet"}, .uninstall = true, .quiet = true},
        {.args = {"--Uninstall", "--quiet"}, .quiet = true},
        {.args = {"--play-url", "--uninstall"}, .launch_uri = "--uninstall"},
        // The repair, quiet or not.
        {.args = {"--repair"}, .repair = true},
        {.args = {"--quiet", "--repair"}, .repair = true, .quiet = true},
        {.args = {"--Repair"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandLineOptions o = parse_command_line(c.args);
        EXPECT_EQ(o.client_year, c.client_year);
        EXPECT_EQ(o.launch_uri, c.launch_uri);
        EXPECT_EQ(o.open_path, c.open_path);
        EXPECT_EQ(o.studio, c.studio);
        EXPECT_EQ(o.installer, c.installer);
        EXPECT_EQ(o.launch, c.launch);
        EXPECT_EQ(o.uninstall, c.uninstall);
        EXPECT_EQ(o.repair, c.repair);
        EXPECT_EQ(o.quiet, c.quiet);
    }
}

TEST(ParseCommandLine, ReadsASplitCommandLine) {
    const auto args = program_arguments(uR"("C:\Program Files\k.exe" --open "C:\My Places\a.korvalevtm")");
    const CommandLineOptions o = parse_command_line(args);
    EXPECT_EQ(o.open_path, "C:\\My Places\\a.korvalevtm");
    EXPECT_TRUE(o.studio);
    EXPECT_EQ(o.client_year, "2021");
}

TEST(WithAbsolutePlaceFile, ResolvesOnlyTheArgumentTakenAsPlaceFileAndOnlyWhenRelative) {
    struct PlaceCase {
        std::vector<std::string> args, expected;
    };
    const std::vector<PlaceCase> cases = {
        {{"castle.korvalevtm"}, {"<castle.korvalevtm>"}},
        {{"--open", "..\\castle.txt", "--studio"}, {"--open", "<..\\castle.txt>", "--studio"}},
        {{"\\\\places\\castle.korvalevtm"}, {"\\\\places\\castle.korvalevtm"}},
        {{"--open", "//places/castle.korvalevtm"}, {"--open", "//places/castle.korvalevtm"}},
        {{"C:\\places\\castle.korvalevtm"}, {"C:\\places\\castle.korvalevtm"}},
        {{"c:/places/castle.korvalevtm"}, {"c:/places/castle.korvalevtm"}},
        // Rooted on the current drive, or relative to a drive's own folder: both depend on the working
        // folder.
        {{"\\places\\castle.korvalevtm"}, {"<\\places\\castle.korvalevtm>"}},
        {{"C:castle.korvalevtm"}, {"<C:castle.korvalevtm>"}},
        // Only the place file that counts, the last one; every other argument stays as it is.
        {{"a.korvalevtm", "b.korvalevtm", "c.txt"}, {"a.korvalevtm", "<b.korvalevtm>", "c.txt"}},
        {{"--play-url", "a.korvalevtm"}, {"--play-url", "a.korvalevtm"}},
        {{"--client", "2017", "korvale-studio:x.korvalevtm"},
         {"--client", "2017", "korvale-studio:x.korvalevtm"}},
        {{"--open"}, {"--open"}},
        {{}, {}},
    };
    const auto absolute = [](std::string_view path) { return std::string("<").append(path).append(">"); };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(with_absolute_place_file(c.args, absolute), c.expected);
    }
}

TEST(LaunchTexts, NameTheProductAndTheMode) {
    struct TextCase {
        bool studio, installer;
        std::string title, status;
    };
    const std::vector<TextCase> cases = {
        {false, false, "Korvale", "Connecting to Korvale ..."},
        {true, false, "Korvale Studio", "Connecting to Korvale Studio ..."},
        {false, true, "Korvale Installer", "Installing Korvale ..."},
        {true, true, "Korvale Installer", "Installing Korvale Studio ..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title + " / " + c.status);
        CommandLineOptions o;
        o.studio = c.studio;
        o.installer = c.installer;
        EXPECT_EQ(window_title(o), c.title);
        EXPECT_EQ(initial_status_text(o), c.status);
    }
}

}  // namespace
}  // namespace korvale::core
