// A DLL built under the name of a system DLL, to be planted beside the launcher: when a process loads it, it
// only records that, in the folder that KORVALE_PLANTED_RECORDS names, one file per DLL and process.

#include <windows.h>

#include <string>

#include "process_record.h"
#include "win/text.h"

namespace {

std::wstring module_path(HINSTANCE module) {
    std::wstring path(512, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring environment_value(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    const std::wstring folder = environment_value(L"KORVALE_PLANTED_RECORDS");
    if (folder.empty()) return TRUE;
    const std::wstring dll = module_path(self);
    const std::wstring name = dll.substr(dll.find_last_of(L'\\') + 1);
    // Which DLL and which program, nothing of the command line or environment: those may hold secrets.
    nlohmann::json record;
    record["dll"] = korvale::win::narrow(dll);
    record["program"] = korvale::win::narrow(module_path(nullptr));
    korvale::stand_in::write_record(folder + L"\\" + name + L"-" + std::to_wstring(GetCurrentProcessId()) + L".json",
                                    record);
    return TRUE;
}
