/*
 * Asks Windows to verify a file's signature, reads the signer's name out of the verification's
 * result, and compares it with an expected name. TrustCheck keeps that result open while
 * verified_signer walks from provider data to signer to certificate, and closes it on return.
 * require_signer builds on this and words the errors for a download.
 */
#include "win/code_signature.h"

#include <windows.h>
// After windows.h:
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <fmt/format.h>

#include <array>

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
        // data_ points into this same object, so a copy would refer to the original's file_;
        // copying is deleted below for that reason.
        data_.pFile = &file_;
        data_.dwStateAction = WTD_STATEACTION_VERIFY;
        data_.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
        // An invalid handle as the window tells the system that no user is there to be asked. The
        // call also stores the state handle in data_, which state() hands out.
        status_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }
    TrustCheck(const TrustCheck&) = delete;
    TrustCheck& operator=(const TrustCheck&) = delete;
    ~TrustCheck() {
        // The closing call must get the same data_ the verification filled, since it carries the
        // state to release.
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
    }

    LONG status() const { return status_; }
    HANDLE state() const { return data_.hWVTStateData; }

private:
    GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_FILE_INFO file_{};
    WINTRUST_DATA data_{};
    LONG status_ = 0;
};

}  // namespace

core::Result<std::string> verified_signer(const SealedFile& file) {
    const TrustCheck check(file);
    if (check.status() != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(check.status())));
    // The pointers from here on belong to the verification state and last only as long as check,
    // so the name is copied into a string before returning.
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(check.state());
    CRYPT_PROVIDER_SGNR* signer = provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    // Index 0 is the signer's own certificate; higher indexes lead up the chain towards the root.
    CRYPT_PROVIDER_CERT* certificate = signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (certificate == nullptr || certificate->pCert == nullptr) return core::fail("the signature names no signer");
    std::array<wchar_t, 256> name{};
    const DWORD length = CertGetNameStringW(certificate->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                            name.data(), static_cast<DWORD>(name.size()));
    // The count includes the terminating NUL.
    if (length <= 1) return core::fail("the signer's certificate has no name");
    // A name of three characters gives a length of 4, and the view keeps 3.
    return narrow(std::wstring_view(name.data(), length - 1));
}

core::Result<void> require_signer(const SealedFile& file, std::string_view what, std::string_view signer) {
    auto found = verified_signer(file);
    if (!found)
        return std::unexpected(std::move(found.error()).context(fmt::format("downloaded {} has no valid signature", what)));
    // The comparison is exact, so a difference in case or spacing alone is refused.
    if (*found != signer) return core::fail(fmt::format("downloaded {} is signed by {}, not by {}", what, *found, signer));
    return {};
}

}  // namespace korvale::win
