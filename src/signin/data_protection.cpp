/*
 * Wraps the two DPAPI calls so that callers deal only in strings. The input is lent to the API
 * without a copy, and the output lands in an owner that frees it on every return path, after its
 * bytes have been copied out.
 */
#include "signin/data_protection.h"

#include <windows.h>

#include <dpapi.h>

#include <fmt/format.h>

#include <memory>

#include "win/system_error.h"

namespace korvale::signin {

namespace {

// The output of CryptProtectData and CryptUnprotectData belongs to LocalFree.
struct OwnedBlob {
    DATA_BLOB blob{0, nullptr};
    // Set for decrypted output, whose buffer holds plain text; protected output is already
    // encrypted.
    bool wipe = false;

    OwnedBlob() = default;
    // A copy would be a second owner, and both would free the same buffer.
    OwnedBlob(const OwnedBlob&) = delete;
    OwnedBlob& operator=(const OwnedBlob&) = delete;
    ~OwnedBlob() {
        if (!blob.pbData) return;
        // Must come before LocalFree, after which the memory may no longer be touched.
        if (wipe) SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    // The explicit length keeps zero bytes inside the binary data.
    std::string bytes() const { return {reinterpret_cast<const char*>(blob.pbData), blob.cbData}; }
};

DATA_BLOB input(std::string_view bytes) {
    // The API takes a non-const pointer but only reads the input.
    return {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

core::Result<std::string> protect_for_user(std::string_view plain) {
    DATA_BLOB in = input(plain);
    OwnedBlob out;
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return core::fail(
            fmt::format("Windows data protection failed: {}", win::system_message(GetLastError())));
    }
    return out.bytes();
}

std::optional<std::string> unprotect_for_user(std::string_view blob) {
    DATA_BLOB in = input(blob);
    OwnedBlob out;
    out.wipe = true;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return std::nullopt;
    }
    return out.bytes();
}

}  // namespace korvale::signin
