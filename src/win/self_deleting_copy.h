#pragma once
// A copy of this program in the user's temporary folder that goes away by itself once it ends: a program
// cannot delete its own running file, so work that must outlive this process's file runs from there.

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::win {

struct StartedCopy {
    std::wstring path;
    DWORD id = 0;
};

// Copies the running executable into the temporary folder under the given name and starts it, working in
// that folder, with the mode argument, then a handle of this process for wait_for_starter, then the rest. The
// copy is opened for deletion on close by a handle only the copy inherits, so the system deletes the file
// when the copy ends.
core::Result<StartedCopy> start_self_deleting_copy(std::wstring_view file_name, std::string_view mode,
                                                   std::span<const std::string> rest);

// In the copy: waits up to the limit for the process that started it (the handle argument) to end. Fails
// when the argument is no process handle this process inherited; false when the limit passed first.
core::Result<bool> wait_for_starter(std::string_view handle_argument, DWORD milliseconds);

}  // namespace korvale::win
