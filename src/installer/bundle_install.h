#pragma once
// Installing a kind and year at its resolved version from the service's ZIP bundle.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/client_kind.h"
#include "core/error.h"
#include "core/launcher_state.h"

namespace korvale::installer {

// Resolves the version and installs it unless it is already on disk; progress ends at `to`. True when it
// installed.
core::Result<bool> install_client(core::LauncherState& state, core::ClientKind kind,
                                  std::string_view client_year, float from, float to);
// Resolves the version and installs it unless it is already on disk: the install starts its bar at `start`
// (and ends it at 0.97), a build already on disk sets the bar to `skipped`. True when it installed.
core::Result<bool> ensure_installed(core::LauncherState& state, core::ClientKind kind,
                                    std::string_view client_year, float start, float skipped);
// Makes sure the extra Studio years other than the requested one are installed; failures are logged. True
// when it installed one.
bool install_extra_studio_years(core::LauncherState& state, std::string_view client_year, float from,
                                float to);
// Downloads, checks and unpacks the bundle of this version, then records it as installed.
core::Result<void> install_bundle(core::LauncherState& state, core::ClientKind kind,
                                  std::string_view client_year, std::string_view version);
// True when the client executable exists and the marker names exactly this version.
bool is_installed(core::ClientKind kind, std::string_view client_year, std::string_view version);
// The player's settings file, when the install folder has none; nothing for Studio.
core::Result<void> write_settings_file(core::ClientKind kind, const std::filesystem::path& folder);
// "Installing {} ..." or, when the client executable already exists, "Upgrading {} ...".
std::string install_label(core::ClientKind kind, std::string_view client_year);

}  // namespace korvale::installer
