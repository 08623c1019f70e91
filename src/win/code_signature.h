#pragma once
// Authenticode signatures of downloaded programs, as the system verifies them.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/sealed_file.h"

namespace korvale::win {

// The signer of a valid signature: its name and the SHA-256 digest of its certificate's SubjectPublicKeyInfo
// (DER), in lowercase hex.
struct Signer {
    std::string name;
    std::string key_digest;
};

// The signer of the primary signature's leaf certificate when the system finds the signature valid: present,
// the file unchanged since it was signed, and a certificate chain it trusts for code signing. Asks no one
// over the network about revocation.
// The system reads the file through the held handle, so the bytes checked are the bytes that stay.
core::Result<Signer> verified_signer(const SealedFile& file);

// Success when the file carries a valid signature of exactly that signer and, when keys are pinned (see
// core/signer_keys.h), with one of those keys: a name alone is what anyone can put in a certificate.
// Otherwise the error says why: "downloaded {what} has no valid signature: {cause}", "downloaded {what} is
// signed by {X}, not by {Y}" or "downloaded {what} is signed with key {digest}, not with a {what} signer
// key".
core::Result<void> require_signer(const SealedFile& file, std::string_view what, std::string_view signer,
                                  std::string_view pinned_keys);

}  // namespace korvale::win
