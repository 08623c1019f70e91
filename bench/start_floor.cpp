// The floor for the warm launch in bench/table.py: a chain of process starts and nothing else. Started with a
// count, each copy starts the next with the count less one, as the launcher starts its watcher and the watcher
// the client; the last writes the time it reached its entry point (seconds since 1970) to the file that
// KORVALE_FLOOR_RECORD names.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

double unix_seconds_now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ULL) / 1e7;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
    const double reached = unix_seconds_now();
    const int left = std::wcstol(arguments, nullptr, 10);
    if (left > 0) {
        wchar_t self[MAX_PATH * 4] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
        std::wstring line = L"\"" + std::wstring(self) + L"\" " + std::to_wstring(left - 1);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
            return 1;
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        return 0;
    }
    wchar_t record[MAX_PATH * 4] = {};
    if (GetEnvironmentVariableW(L"KORVALE_FLOOR_RECORD", record, MAX_PATH * 4) == 0) return 1;
    FILE* file = _wfopen(record, L"w");
    if (file == nullptr) return 1;
    std::fprintf(file, "%.6f\n", reached);
    std::fclose(file);
    return 0;
}
