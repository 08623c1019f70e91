#pragma once
// The shell's registration of the launcher copy, for the current user: the two link schemes and the
// place-file type, below HKEY_CURRENT_USER\Software\Classes.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::setup {

// "korvale-player" and then "korvale-studio", each opening the launcher with the link; the first failure
// ends it with the system's error.
core::Result<void> register_url_schemes(const std::filesystem::path& launcher);
// The "Korvale.StudioFile" type and each place-file extension pointing to it; the first failure ends it.
core::Result<void> register_file_association(const std::filesystem::path& launcher);

// What the uninstall did with one of the registration's keys.
struct KeyRemoval {
    enum class Outcome { Removed, NotOurs, Missing, Failed };
    std::string key;  // below HKEY_CURRENT_USER
    Outcome outcome = Outcome::Missing;
    std::string detail;  // the error of a failure, the other program of a key not ours
};

// Deletes the keys of the registration whose command starts this launcher copy; keys that start another
// program stay, and so does the place-file extension while it belongs to a type that stays. Of the
// extension's key only this type's values go (other programs' ones stay, and the key with them). Every
// key is tried whatever happened to the others.
std::vector<KeyRemoval> remove_shell_registration(const std::filesystem::path& launcher);

}  // namespace korvale::setup
