#include "core/client_arguments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings.h"

namespace korvale::core {
namespace {

using Args = std::vector<std::string>;

const std::string api = std::string(settings::api_host);
const std::string website = std::string(settings::website_host);
const std::string client_settings = std::string(settings::client_settings_host);
const std::string negotiate = "https://" + api + "/Login/Negotiate.ashx";
const std::string settings_negotiate = "https://" + client_settings + "/Login/Negotiate.ashx?suggest=";
const std::string ticket = "T1cket.abc=";
const std::string join = "https://" + api + "/game/PlaceLauncher.ashx?placeId=1818";

struct Case {
    std::string name;
    ClientKind kind;
    LaunchRequest request;
    Args want;
};

TEST(ClientArguments, NegotiateUrlsComeFromTheBuildsHosts) {
    EXPECT_EQ(negotiate_url(), negotiate);
    EXPECT_EQ(client_settings_negotiate_url(), settings_negotiate);
    EXPECT_EQ(studio_login_arguments(), (Args{"-a", negotiate}));
}

TEST(ClientArguments, FollowKindAndTheRequestsClientYear) {
    const LaunchRequest full{.game_info = ticket,
                             .place_launcher_url = join,
                             .launch_time = "1700000000",
                             .client_version = "version-1.2",
                             .launch_exp = "exp_a",
                             .browser_tracker_id = "42"};
    const auto with_year = [](LaunchRequest r, std::string year) {
        r.client_year = std::move(year);
        return r;
    };
    const LaunchRequest ticket_only{.game_info = ticket};
    const Args classic_ticket_only{"-a", negotiate, "-t", ticket};
    const Args modern_bare{"--app", "-b", "0", "--rloc", "en_us", "--gloc", "en_us"};

    const std::vector<Case> cases = {
        {"classic without year",
         ClientKind::Player,
         full,
         {"-a", negotiate, "-t", ticket, "-j", join, "-b", "1700000000", "--vtrexp", "version-1.2",
          "--launchexp", "exp_a", "--browserTrackerId", "42"}},
        {"classic, nothing but the login", ClientKind::Player, {}, {"-a", negotiate}},
        {"classic 2013", ClientKind::Player, with_year(ticket_only, "2013"), classic_ticket_only},
        {"classic 2025", ClientKind::Player, with_year(ticket_only, "2025"), classic_ticket_only},
        {"legacy play 2012",
         ClientKind::Player,
         with_year(full, "2012"),
         {"-play", settings_negotiate + ticket, ticket,
          "https://" + client_settings + "/game/PlaceLauncher.ashx?placeId=1818", "nonSilent", "nonHidden"}},
        {"legacy play 2012, empty",
         ClientKind::Player,
         with_year({}, "2012"),
         {"-play", settings_negotiate, "", "", "nonSilent", "nonHidden"}},
        {"legacy play 2008 rewrites the API and website hosts",
         ClientKind::Player,
         with_year({.place_launcher_url = "https://" + website + "/a?next=http://" + api + "/b&c=https://x/"},
                   "2008"),
         {"-play", settings_negotiate, "",
          "https://" + client_settings + "/a?next=http://" + client_settings + "/b&c=https://x/", "nonSilent",
          "nonHidden"}},
        {"modern 2026 takes no ticket",
         ClientKind::Player,
         with_year(full, "2026"),
         {"--app", "-b", "42", "--launchtime=1700000000", "--rloc", "en_us", "--gloc", "en_us"}},
        {"modern 2026, bare", ClientKind::Player, with_year(ticket_only, "2026"), modern_bare},
        {"modern 2030", ClientKind::Player, with_year({}, "2030"), modern_bare},
        {"Studio 2017 gets the ticket",
         ClientKind::Studio,
         with_year(ticket_only, "2017"),
         {"-a", negotiate, "-t", ticket, "-task", "EditPlace"}},
        {"Studio 2018 does not",
         ClientKind::Studio,
         with_year(ticket_only, "2018"),
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio without year does not",
         ClientKind::Studio,
         ticket_only,
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio edit mode",
         ClientKind::Studio,
         {.launch_mode = "edit"},
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio play mode is no task",
         ClientKind::Studio,
         {.launch_mode = "play"},
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio mode naming a task",
         ClientKind::Studio,
         {.launch_mode = "EditFile"},
         {"-a", negotiate, "-task", "EditFile"}},
        {"Studio mode naming a task in other case",
         ClientKind::Studio,
         {.launch_mode = "editfile"},
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio mode that is an editor option",
         ClientKind::Studio,
         {.launch_mode = "StartServer"},
         {"-a", negotiate, "-task", "EditPlace"}},
        {"Studio task wins over mode",
         ClientKind::Studio,
         {.launch_mode = "play", .task = "EditFile"},
         {"-a", negotiate, "-task", "EditFile"}},
        {"Studio ids",
         ClientKind::Studio,
         {.client_year = "2016", .place_id = "7", .universe_id = "8", .user_id = "9"},
         {"-a", negotiate, "-task", "EditPlace", "-placeId", "7", "-universeId", "8", "-userId", "9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(build_client_arguments(c.kind, c.request).list, c.want);
    }
}

TEST(ClientArguments, ModernClientIsRecognisedByExactRloc) {
    const std::vector<std::pair<Args, bool>> cases = {
        {build_client_arguments(ClientKind::Player, {.client_year = "2026"}).list, true},
        {build_client_arguments(ClientKind::Player, {.client_year = "2025"}).list, false},
        {{"x", "--rloc"}, true},
        {{"--RLOC"}, false},
        {{"--rloc=en_us"}, false},
        {{" --rloc"}, false},
        {{}, false},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_EQ(is_modern_client(args), want);
    }
}

TEST(LoggedArguments, BracketedQuotedAndEscaped) {
    EXPECT_EQ(format_logged_arguments(Args{}), "[]");
    EXPECT_EQ(format_logged_arguments(Args{"a", "", "b c"}), R"(["a", "", "b c"])");
    EXPECT_EQ(format_logged_arguments(Args{R"(say "hi")", R"(C:\dir\)"}), R"(["say \"hi\"", "C:\\dir\\"])");
}

TEST(LoggedArguments, MaskTheTicketsPositionsAndWhatFollowsAnyT) {
    struct MaskCase {
        std::string name;
        Args args;
        std::vector<TicketPosition> ticket;
        std::string want;
    };
    const std::vector<MaskCase> cases = {
        {"after -t", {"-t", "secret", "-b", "1"}, {}, R"(["-t", "<ticket>", "-b", "1"])"},
        {"-t last", {"-a", "-t"}, {}, R"(["-a", "-t"])"},
        {"a tail and a whole argument",
         {"-play", "https://h/N.ashx?suggest=abc", "abc", "abc.x", "nonSilent"},
         {{1, 25}, {2, 0}},
         R"(["-play", "https://h/N.ashx?suggest=<ticket>", "<ticket>", "abc.x", "nonSilent"])"},
        {"a position past the list or the argument is ignored", {"ab"}, {{3, 0}, {0, 5}}, R"(["ab"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_logged_arguments(c.args, c.ticket), c.want);
    }
}

TEST(LoggedArguments, EveryStyleMasksExactlyItsTicket) {
    // A one-letter ticket also occurs inside unrelated arguments; only its own places are masked.
    for (const std::string& secret : {ticket, std::string("a")}) {
        for (const auto& [kind, year] :
             std::vector<std::pair<ClientKind, std::optional<std::string>>>{{ClientKind::Player, std::nullopt},
                                                                            {ClientKind::Player, "2008"},
                                                                            {ClientKind::Player, "2012"},
                                                                            {ClientKind::Player, "2020"},
                                                                            {ClientKind::Player, "2026"},
                                                                            {ClientKind::Studio, "2017"},
                                                                            {ClientKind::Studio, "2021"}}) {
            SCOPED_TRACE(secret + " " + year.value_or("no year"));
            const LaunchRequest request{.game_info = secret, .place_launcher_url = join, .client_year = year};
            const ClientArguments args = build_client_arguments(kind, request);
            // Masking the known places by hand gives the expected text; everything else stays readable.
            Args masked = args.list;
            for (const auto& at : args.ticket) {
                ASSERT_LT(at.argument, masked.size());
                ASSERT_EQ(args.list[at.argument].substr(at.offset), secret);
                masked[at.argument] = masked[at.argument].substr(0, at.offset) + "<ticket>";
            }
            for (std::size_t i = 1; i < masked.size(); ++i) {
                if (masked[i - 1] == "-t") {
                    EXPECT_EQ(masked[i], "<ticket>");
                }
            }
            EXPECT_EQ(format_logged_arguments(args.list, args.ticket), format_logged_arguments(masked));
            const bool carries_ticket = std::ranges::find(args.list, secret) != args.list.end();
            EXPECT_EQ(!args.ticket.empty(), carries_ticket);
            if (secret.size() > 1) {
                const std::string logged = format_logged_arguments(args.list, args.ticket);
                EXPECT_EQ(logged.find(secret), std::string::npos) << logged;
            }
        }
    }
}

}  // namespace
}  // namespace korvale::core
