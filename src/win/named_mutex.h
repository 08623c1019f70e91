#pragma once
// Named mutexes used as existence markers between processes of one logon.

#include <chrono>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace korvale::win {

struct CreatedMutex {
    UniqueHandle handle;
    bool already_existed = false;
};

// Creates (or opens) the named mutex without owning it.
core::Result<CreatedMutex> create_named_mutex(std::wstring_view name);
// Ownership of a named mutex, released when this goes.
class OwnedMutex {
public:
    explicit OwnedMutex(UniqueHandle handle) : handle_(std::move(handle)) {}
    OwnedMutex(OwnedMutex&&) noexcept = default;
    OwnedMutex& operator=(OwnedMutex&& other) noexcept;
    OwnedMutex(const OwnedMutex&) = delete;
    OwnedMutex& operator=(const OwnedMutex&) = delete;
    ~OwnedMutex();

private:
    UniqueHandle handle_;
};

// Takes the named mutex when no other process owns it, waiting up to the limit (none: not at all); none while
// another one does (or the mutex cannot be made). A mutex left by a process that was killed is taken.
std::optional<OwnedMutex> try_own_named_mutex(std::wstring_view name, DWORD wait_milliseconds = 0);
// The same with the wait as a duration. Ownership belongs to the calling thread: release it on that thread.
std::optional<OwnedMutex> own_named_mutex_within(std::wstring_view name, std::chrono::milliseconds limit);
// True when a mutex of that name exists; opened with synchronise access only and closed at once.
bool named_mutex_exists(std::wstring_view name);

}  // namespace korvale::win
