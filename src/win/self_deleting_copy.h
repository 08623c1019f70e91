#pragma once
// A copy of this program in the user's temporary folder that goes away by itself once it ends: a program
// cannot delete its own running file, so work that must outlive this process's file runs from there.

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace korvale::win {

struct StartedCopy {
    std::wstring path;
    DWORD id = 0;
};

// Copies the running executable into the temporary folder under the given name and starts it, working in
// that folder, with the mode argument, then a handle of this process for starter_process, then the rest. The
// copy is opened for deletion on close by a handle only the copy inherits, so the system deletes the file
// when the copy ends; the copy inherits the handles given as well.
core::Result<StartedCopy> start_self_deleting_copy(std::wstring_view file_name, std::string_view mode,
                                                   std::span<const std::string> rest,
                                                   std::span<const HANDLE> also_inherited = {});

// The process that started the copy, as its handle argument names it.
struct Starter {
    UniqueHandle handle;
    DWORD id = 0;
    std::wstring image;  // the full path of its program
};

// In the copy: the starting process of the handle argument, which must be a real handle of another process
// that this process holds: not a pseudo-handle, not this process, not some other kind of handle.
core::Result<Starter> starter_process(std::string_view handle_argument);

// Waits up to the limit for the starting process to end; false when the limit passed first.
core::Result<bool> wait_for_starter(const Starter& starter, DWORD milliseconds);

}  // namespace korvale::win
