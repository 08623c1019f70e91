#pragma once
// Which build each kind and year should have, and the service-wide global version.

#include <string>
#include <string_view>

#include "core/client_kind.h"
#include "core/error.h"
#include "core/launcher_state.h"

namespace korvale::installer {

// The service's version for the kind and year, or the installed one when the service fails.
core::Result<std::string> resolve_version(core::ClientKind kind, std::string_view client_year);
// The service's version for the kind and year, asked for now; no fallback.
core::Result<std::string> service_version(core::ClientKind kind, std::string_view client_year);
// The global version the service names now and the one the installs were made under ("" when none is stored).
struct GlobalVersions {
    std::string stored;
    std::string fresh;
};
core::Result<GlobalVersions> global_versions();
// Asks the service for the global version and the kind and year's version ahead of the stages that use
// them (enforce_global_version, resolve_version), which take the answers.
void prefetch_versions(core::ClientKind kind, std::string_view client_year);
// Wipes every install when the service's global version changed; failures are logged and ignored.
void enforce_global_version(core::LauncherState& state);

}  // namespace korvale::installer
