#include "net/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Expected texts are those of the development build (API host "localhost:18443", service domain "localhost").
namespace korvale::net {
namespace {

using core::ClientKind;

TEST(Endpoints, SetupUrlsPerKindAndYear) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {version_file_url(ClientKind::Player, "2017"), "https://localhost:18443/setup/2017/version.txt"},
        {version_file_url(ClientKind::Studio, "2017"),
         "https://localhost:18443/setup/studio/2017/version.txt"},
        {version_file_url(ClientKind::Player, "2030"), "https://localhost:18443/setup/2030/version.txt"},
        {bundle_url(ClientKind::Player, "2021", "abc"), "https://localhost:18443/setup/2021/abc-client.zip"},
        {bundle_url(ClientKind::Studio, "2021", "abc"),
         "https://localhost:18443/setup/studio/2021/abc-studio.zip"},
        {bundle_url(ClientKind::Player, "2008", "v_1-2.3"),
         "https://localhost:18443/setup/2008/v_1-2.3-client.zip"},
        {global_version_url(), "https://localhost:18443/version"},
        {launcher_version_url(), "https://localhost:18443/setup/launcher/version.txt"},
        {launcher_executable_url(), "https://localhost:18443/setup/launcher.exe"},
        {ticket_redeem_url(), "https://localhost:18443/v1/authentication-ticket/redeem"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.url, c.expected);
}

TEST(Endpoints, UserAgentsEndWithTheServiceOriginWithoutTrailingSlash) {
    EXPECT_EQ(installer_user_agent(),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+https://localhost)");
    EXPECT_EQ(presence_user_agent(), "KorvaleBootstrapper/0.1 (+https://localhost)");
}

}  // namespace
}  // namespace korvale::net
