#pragma once
// An update staged beside the install folder and then moved in, so that a stop at any point leaves a whole
// build: the old one until the journal is written, the new one once the moves it lists are done.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/client_kind.h"
#include "core/error.h"

namespace korvale::installer {

// Installs this version as an update does (the same needed files, fetched by range or from the whole bundle,
// each checked), but stages them in "<year>.staged" and touches neither the install folder nor its marker
// until all are there; then writes the journal and moves them in. To be called under the install's lock.
core::Result<void> install_staged(core::ClientKind kind, std::string_view client_year, std::string_view version);

// Under the install's lock, before anything else changes the install: finishes the moves of a staged update
// whose journal is there, and removes what a staging cut off before its journal left. True when it finished an
// update; false when there was none, or when it could not be finished (a staged file gone, a move refused) and
// was removed, leaving the install without a marker to the next install, as any update cut off does.
core::Result<bool> finish_staged_update(core::ClientKind kind, std::string_view client_year);

// The kinds and years that have something staged beside their install folder, with a journal or without.
std::vector<std::pair<core::ClientKind, std::string>> staged_updates();

}  // namespace korvale::installer
