#pragma once
// The programs running in this logon, by the image each process was started from.

#include <windows.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace korvale::win {

struct RunningProgram {
    DWORD id = 0;
    std::wstring image;  // full path of the process's executable
};

// Every other process whose image path can be read; processes this user may not query are left out.
core::Result<std::vector<RunningProgram>> running_programs();

}  // namespace korvale::win
