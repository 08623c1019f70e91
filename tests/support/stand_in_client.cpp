// A stand-in for the outside game client: records how it was started, then waits until told to exit.
// KORVALE_STANDIN_RECORD: file to write (UTF-8 JSON: arguments, working folder, environment).
// KORVALE_STANDIN_STOP: the program exits once this file exists (or after 120 s).

#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/command_line.h"
#include "win/environment.h"
#include "win/text.h"

namespace {

nlohmann::json environment_json() {
    nlohmann::json env = nlohmann::json::object();
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const auto eq = text.find(L'=', 1);
        if (eq == std::wstring_view::npos) continue;
        env[korvale::win::narrow(text.substr(0, eq))] = korvale::win::narrow(text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
    return env;
}

}  // namespace

int main() {
    const std::wstring_view line(GetCommandLineW());
    wchar_t cwd[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);

    if (const auto record = korvale::win::environment_raw(L"KORVALE_STANDIN_RECORD")) {
        nlohmann::json out;
        out["command_line"] = korvale::win::narrow(line);
        out["arguments"] = korvale::core::program_arguments(std::u16string(line.begin(), line.end()));
        out["working_directory"] = korvale::win::narrow(cwd);
        out["environment"] = environment_json();
        out["pid"] = GetCurrentProcessId();
        const std::wstring temp = *record + L".tmp";
        {
            std::ofstream file(std::filesystem::path(temp), std::ios::binary);
            file << out.dump(2);
        }
        MoveFileExW(temp.c_str(), record->c_str(), MOVEFILE_REPLACE_EXISTING);
    }

    const auto stop = korvale::win::environment_raw(L"KORVALE_STANDIN_STOP");
    for (int waited = 0; stop && waited < 120'000; waited += 50) {
        if (GetFileAttributesW(stop->c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
    return 0;
}
