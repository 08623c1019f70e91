#pragma once
// The shell's registration of the launcher copy, for the current user: the two link schemes and the
// place-file type, below HKEY_CURRENT_USER\Software\Classes.

#include <filesystem>

#include "core/error.h"

namespace korvale::installer {

// "korvale-player" and then "korvale-studio", each opening the launcher with the link; the first failure
// ends it with the system's error.
core::Result<void> register_url_schemes(const std::filesystem::path& launcher);
// The "Korvale.StudioFile" type and each place-file extension pointing to it; the first failure ends it.
core::Result<void> register_file_association(const std::filesystem::path& launcher);

}  // namespace korvale::installer
