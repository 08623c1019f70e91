// Holds a file (the first argument) open without sharing until its standard input closes, so that no other
// process can open, replace or delete it meanwhile.

#include <windows.h>

#include <cstdio>

#include "win/handle.h"
#include "win/process_command_line.h"
#include "win/text.h"

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.empty()) return 2;
    const std::wstring path = korvale::win::widen(args.front());
    korvale::win::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 2;
    std::puts("holding");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
