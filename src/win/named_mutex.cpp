#include "win/named_mutex.h"

#include <windows.h>

#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<CreatedMutex> create_named_mutex(std::wstring_view name) {
    const std::wstring key(name);
    UniqueHandle handle(CreateMutexW(nullptr, FALSE, key.c_str()));
    const DWORD error = GetLastError();
    if (!handle) return std::unexpected(system_error(error));
    return CreatedMutex{std::move(handle), error == ERROR_ALREADY_EXISTS};
}

bool named_mutex_exists(std::wstring_view name) {
    const std::wstring key(name);
    UniqueHandle handle(OpenMutexW(SYNCHRONIZE, FALSE, key.c_str()));
    return static_cast<bool>(handle);
}

}  // namespace korvale::win
