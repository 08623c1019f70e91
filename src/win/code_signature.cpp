/*
 * Checks a downloaded program's signature through the system's verifier and compares the signer
 * with an expected name and, optionally, pinned keys. The verifier's state stays open while the
 * leaf certificate is looked up in it, because the certificate is borrowed from that state. The
 * name is read from the certificate, and the public key is encoded to DER, hashed and turned into
 * hex. The comparison runs on those copied strings after the state is closed. A failure at one
 * step returns an error at once, so later steps can rely on the earlier ones.
 */
#include "win/code_signature.h"

#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/signer_keys.h"
#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {
namespace {

// One verification's state, released by the closing call the system requires.
class TrustCheck {
public:
    explicit TrustCheck(const SealedFile& file) {
        file_.cbStruct = sizeof(file_);
        file_.pcwszFilePath = file.path().c_str();
        file_.hFile = file.handle();
        data_.cbStruct = sizeof(data_);
        data_.dwUIChoice = WTD_UI_NONE;
        data_.fdwRevocationChecks = WTD_REVOKE_NONE;
        data_.dwUnionChoice = WTD_CHOICE_FILE;
        data_.pFile = &file_;
        // Keeps the verifier's findings allocated in hWVTStateData after the call, until a
        // matching call with WTD_STATEACTION_CLOSE.
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        // INVALID_HANDLE_VALUE as the window means there is no interactive user. The verdict is
        // the return value itself, not GetLastError.
        status_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    // data_ holds the address of this object's own file_, and a copy would also close the same
    // state twice.
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;
    // Runs for a failed verification too, since the state may have been allocated all the same.
    ~TrustCheck() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }

    LONG status() const { return status_; }
    // Valid only while this object lives, as is everything looked up through it.
    HANDLE state() const { return data_.hWVTStateData; }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = 0;
};

// Frees what CryptEncodeObjectEx allocated.
struct LocalBuffer {
    BYTE* data = nullptr;
    DWORD size = 0;
    LocalBuffer() = default;
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;
    ~LocalBuffer() {
        // With CRYPT_ENCODE_ALLOC_FLAG and no custom allocator, the encoder allocates with
        // LocalAlloc, so LocalFree is the matching release.
        if (data != nullptr) LocalFree(data);
    }
};

class HashAlgorithm {
public:
    HashAlgorithm() { status_ = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0); }
    HashAlgorithm(const HashAlgorithm&) = delete;
    HashAlgorithm& operator=(const HashAlgorithm&) = delete;
    ~HashAlgorithm() {
        if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    bool ok() const { return BCRYPT_SUCCESS(status_); }
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
    // Negative, so it counts as a failure until the provider has been opened.
    NTSTATUS status_ = -1;
};

core::Result<std::vector<std::uint8_t>> sha256(const BYTE* data, DWORD size) {
    const HashAlgorithm algorithm;
    if (!algorithm.ok()) return core::fail("no SHA-256 hash");
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0)))
        return core::fail("no SHA-256 hash");
    // SHA-256 yields 256 bits, 32 bytes; BCryptFinishHash requires the buffer to have exactly that
    // size.
    std::vector<std::uint8_t> digest(32);
    const bool hashed = BCRYPT_SUCCESS(BCryptHashData(hash, const_cast<BYTE*>(data), size, 0)) &&
                        BCRYPT_SUCCESS(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
    // Reached whether hashing worked or not, and before the algorithm's destructor closes the
    // provider.
    BCryptDestroyHash(hash);
    if (!hashed) return core::fail("hashing the signer's key failed");
    return digest;
}

// The digest of the certificate's SubjectPublicKeyInfo in DER, as `openssl x509 -pubkey | openssl pkey -pubin
// -outform DER | sha256sum` prints it.
core::Result<std::string> key_digest(const CERT_CONTEXT& certificate) {
    LocalBuffer encoded;
    // Only the key's part of the certificate is encoded, so a renewed certificate with the same
    // key gives the same digest.
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, &certificate.pCertInfo->SubjectPublicKeyInfo,
                             CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded.data, &encoded.size)) {
        return std::unexpected(last_error().context("encoding the signer's key"));
    }
    auto digest = sha256(encoded.data, encoded.size);
    if (!digest) return std::unexpected(std::move(digest.error()));
    return core::lower_hex(*digest);
}

}  // namespace

core::Result<Signer> verified_signer(const SealedFile& file) {
    const TrustCheck check(file);
    // The cast keeps the bits: a missing signature, TRUST_E_NOSIGNATURE, is negative as a LONG and
    // 0x800B0100 as a DWORD.
    if (check.status() != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(check.status())));
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(check.state());
    // Index 0 with FALSE picks the primary signer, not a countersigner such as a timestamp;
    // certificate 0 of its chain is the leaf.
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate = signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (certificate == nullptr || certificate->pCert == nullptr) return core::fail("the signature names no signer");
    std::array<wchar_t, 256> name{};
    const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                            name.data(), static_cast<DWORD>(name.size()));
    // The count includes the terminating NUL.
    if (length <= 1) return core::fail("the signer's certificate has no name");
    auto key = key_digest(*certificate->pCert);
    if (!key) return std::unexpected(std::move(key.error()));
    // For the name "Acme" length is 5, so the view takes 4 characters.
    return Signer{narrow(std::wstring_view(name.data(), length - 1)), std::move(*key)};
}

core::Result<void> require_signer(const SealedFile& file, std::string_view what, std::string_view signer,
                                  std::string_view pinned_keys) {
    auto found = verified_signer(file);
    if (!found)
        return std::unexpected(std::move(found.error()).context(fmt::format("downloaded {} has no valid signature", what)));
    // An exact comparison: a difference in case or spacing is already another signer.
    if (found->name != signer)
        return core::fail(fmt::format("downloaded {} is signed by {}, not by {}", what, found->name, signer));
    if (!pinned_keys.empty() && !core::is_listed_key(pinned_keys, found->key_digest)) {
        return core::fail(
            fmt::format("downloaded {} is signed with key {}, not with a {} signer key", what, found->key_digest, what));
    }
    return {};
}

}  // namespace korvale::win
