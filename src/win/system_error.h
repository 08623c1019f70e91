#pragma once
// Operating-system errors, written as the system's message for the code.

#include <windows.h>

#include <string>

#include "core/error.h"

namespace korvale::win {

// The system's message for an error code, without the trailing line break.
std::string system_message(DWORD code);
// An Error holding the system's message for the code.
core::Error system_error(DWORD code);
// An Error for GetLastError() of the calling thread.
core::Error last_error();

}  // namespace korvale::win
