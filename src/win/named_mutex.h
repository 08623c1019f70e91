#pragma once
// Named mutexes used as existence markers between processes of one logon.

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
// True when a mutex of that name exists; opened with synchronise access only and closed at once.
bool named_mutex_exists(std::wstring_view name);

}  // namespace korvale::win
