#include "win/known_folder.h"

#include <shlobj.h>

#include "win/system_error.h"

namespace korvale::win {

core::Result<std::filesystem::path> known_folder_path(const GUID& id) {
    wchar_t* path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    // The buffer is the caller's to free whatever the outcome.
    std::filesystem::path result =
        SUCCEEDED(hr) && path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
    CoTaskMemFree(path);
    if (FAILED(hr)) return std::unexpected(system_error(static_cast<DWORD>(hr)));
    return result;
}

}  // namespace korvale::win
