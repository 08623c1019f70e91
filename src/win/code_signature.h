#pragma once
// Authenticode signatures of downloaded programs, as the system verifies them.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace korvale::win {

// The name of the signer of the file's signature when the system finds the signature valid: present, the
// file unchanged since it was signed, and a certificate chain it trusts for code signing. Asks no one over
// the network about revocation.
core::Result<std::string> verified_signer(const std::filesystem::path& file);

}  // namespace korvale::win
