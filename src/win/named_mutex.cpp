#include "win/named_mutex.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<CreatedMutex> create_named_mutex(std::wstring_view name) {
    const std::wstring key(name);
    UniqueHandle handle(CreateMutexW(nullptr, FALSE, key.c_str()));
    // Read at once, even on success: ERROR_ALREADY_EXISTS comes together with a valid handle.
    const DWORD error = GetLastError();
    if (!handle) return std::unexpected(system_error(error));
    return CreatedMutex{std::move(handle), error == ERROR_ALREADY_EXISTS};
}

OwnedMutex& OwnedMutex::operator=(OwnedMutex&& other) noexcept {
    if (this != &other) {
        // Closing a handle does not give up ownership, so the release comes before the handle is
        // replaced.
        if (handle_) ReleaseMutex(handle_.get());
        handle_ = std::move(other.handle_);
    }
    return *this;
}

OwnedMutex::~OwnedMutex() {
    if (handle_) ReleaseMutex(handle_.get());
}

std::optional<OwnedMutex> try_own_named_mutex(std::wstring_view name, DWORD wait_milliseconds) {
    const std::wstring key(name);
    UniqueHandle handle(CreateMutexW(nullptr, FALSE, key.c_str()));
    if (!handle) return std::nullopt;
    const DWORD waited = WaitForSingleObject(handle.get(), wait_milliseconds);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return std::nullopt;
    return OwnedMutex(std::move(handle));
}

std::optional<OwnedMutex> own_named_mutex_within(std::wstring_view name, std::chrono::milliseconds limit) {
    return try_own_named_mutex(name, static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1)));
}

bool named_mutex_exists(std::wstring_view name) {
    const std::wstring key(name);
    UniqueHandle handle(OpenMutexW(SYNCHRONIZE, FALSE, key.c_str()));
    return static_cast<bool>(handle);
}

}  // namespace korvale::win
