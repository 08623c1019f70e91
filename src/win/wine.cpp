/*
 * Detects Wine by looking up exports that its ntdll adds to the Windows ones; only is_wine heeds
 * the test switch.
 */
#include "win/wine.h"

#include <windows.h>

#include <cstring>

#include "win/test_hooks.h"

namespace korvale::win {

bool runs_on_wine() {
    // GetModuleHandleW adds no reference, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool is_wine() {
    return !test_hooks::pretend_not_wine() && runs_on_wine();
}

bool is_wine_on_macos() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    using HostVersion = void(__cdecl*)(const char** sysname, const char** release);
    const FARPROC proc = GetProcAddress(ntdll, "wine_get_host_version");
    if (proc == nullptr) return false;
    const auto host_version = reinterpret_cast<HostVersion>(reinterpret_cast<void*>(proc));
    // Null beforehand, so a name left unset counts as not macOS.
    const char* sysname = nullptr;
    const char* release = nullptr;
    host_version(&sysname, &release);
    // Checking the length first makes the match exact and keeps memcmp inside a shorter name.
    return sysname != nullptr && std::strlen(sysname) == 6 && std::memcmp(sysname, "Darwin", 6) == 0;
}

}  // namespace korvale::win
