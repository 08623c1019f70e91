#pragma once
// Every address of the service, derived from the build-time settings.

#include <string>
#include <string_view>

#include "core/client_kind.h"

namespace korvale::net {

std::string api_origin();
std::string website_origin();
std::string service_origin();
std::string client_settings_origin();

std::string version_file_url(core::ClientKind kind, std::string_view client_year);
std::string bundle_url(core::ClientKind kind, std::string_view client_year, std::string_view version);
std::string global_version_url();
std::string launcher_version_url();
std::string launcher_executable_url();
std::string ticket_redeem_url();
std::string webview2_installer_url();

// "Mozilla/5.0 (Windows NT 10.0; Win64; x64) KorvaleBootstrapper/0.1 (+<service origin>)"
std::string installer_user_agent();
// "KorvaleBootstrapper/0.1 (+<service origin>)"
std::string presence_user_agent();

}  // namespace korvale::net
