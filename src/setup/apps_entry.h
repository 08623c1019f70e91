#pragma once
// The launcher's entry in the installed apps (Settings, Apps), for the current user:
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\<the entry's key>.

#include <filesystem>
#include <string>

#include "core/error.h"
#include "setup/shell_registration.h"

namespace korvale::setup {

// The entry's key below HKEY_CURRENT_USER.
std::wstring apps_entry_key();
// Writes every value of the entry for the launcher copy and the install root; the size is written only
// when the entry has none yet (refresh_apps_entry_size keeps it current). The first failure ends it.
core::Result<void> register_apps_entry(const std::filesystem::path& launcher,
                                       const std::filesystem::path& root);
// Writes the entry's size anew from what the install root holds now; nothing when there is no entry.
core::Result<void> refresh_apps_entry_size();
// Deletes the entry's key when its UninstallString starts this launcher copy; an entry that names another
// program (another install root's launcher copy) stays.
KeyRemoval remove_apps_entry(const std::filesystem::path& launcher);

}  // namespace korvale::setup
