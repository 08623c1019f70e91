#include "net/endpoints.h"

#include <fmt/format.h>

#include "settings.h"

namespace korvale::net {

std::string api_origin() {
    return fmt::format("https://{}", settings::api_host);
}
std::string website_origin() {
    return fmt::format("https://{}", settings::website_host);
}
std::string service_origin() {
    return fmt::format("https://{}", settings::service_domain);
}
std::string client_settings_origin() {
    return fmt::format("https://{}", settings::client_settings_host);
}

std::string version_file_url(core::ClientKind kind, std::string_view client_year) {
    return kind == core::ClientKind::Studio
               ? fmt::format("{}/setup/studio/{}/version.txt", api_origin(), client_year)
               : fmt::format("{}/setup/{}/version.txt", api_origin(), client_year);
}

std::string bundle_url(core::ClientKind kind, std::string_view client_year, std::string_view version) {
    return kind == core::ClientKind::Studio
               ? fmt::format("{}/setup/studio/{}/{}-studio.zip", api_origin(), client_year, version)
               : fmt::format("{}/setup/{}/{}-client.zip", api_origin(), client_year, version);
}

std::string global_version_url() {
    return fmt::format("{}/version", api_origin());
}
std::string launcher_version_url() {
    return fmt::format("{}/setup/launcher/version.txt", api_origin());
}
std::string launcher_executable_url() {
    return fmt::format("{}/setup/launcher.exe", api_origin());
}
std::string ticket_redeem_url() {
    return fmt::format("{}/v1/authentication-ticket/redeem", api_origin());
}
std::string webview2_installer_url() {
    return fmt::format("https://{}/fwlink/p/?LinkId=2124703", settings::webview2_host);
}

std::string installer_user_agent() {
    return fmt::format("Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+{})",
                       service_origin());
}
std::string presence_user_agent() {
    return fmt::format("KorvaleBootstrapper/0.1 (+{})", service_origin());
}

}  // namespace korvale::net
