#pragma once
// Authenticode signatures of downloaded programs, as the system verifies them.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/sealed_file.h"

namespace korvale::win {

// The name of the signer of the file's signature when the system finds the signature valid: present, the
// file unchanged since it was signed, and a certificate chain it trusts for code signing. Asks no one over
// the network about revocation.
// The system reads the file through the held handle, so the bytes checked are the bytes that stay.
core::Result<std::string> verified_signer(const SealedFile& file);

// Success when the file carries a valid signature of exactly that signer; otherwise the error says why:
// "downloaded {what} has no valid signature: {cause}" or "downloaded {what} is signed by {X}, not by {Y}".
core::Result<void> require_signer(const SealedFile& file, std::string_view what, std::string_view signer);

}  // namespace korvale::win
