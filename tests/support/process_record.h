#pragma once
// What the stand-in programs record about how they were started.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/command_line.h"
#include "win/text.h"

namespace korvale::stand_in {

// This process's environment as one JSON object of name to value; the hidden "=C:" entries are left out.
inline nlohmann::json environment_json() {
    nlohmann::json env = nlohmann::json::object();
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const auto eq = text.find(L'=', 1);
        if (eq == std::wstring_view::npos) continue;
        env[win::narrow(text.substr(0, eq))] = win::narrow(text.substr(eq + 1));
    }
    FreeEnvironmentStringsW(block);
    return env;
}

// How this process was started: its command line, the arguments as it splits them, its working folder, its
// environment and its process id.
inline nlohmann::json start_record() {
    const std::wstring_view line(GetCommandLineW());
    wchar_t cwd[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
    nlohmann::json out;
    out["command_line"] = win::narrow(line);
    out["arguments"] = core::program_arguments(std::u16string(line.begin(), line.end()));
    out["working_directory"] = win::narrow(cwd);
    out["environment"] = environment_json();
    out["pid"] = GetCurrentProcessId();
    return out;
}

// Written beside the file first and renamed into place, so that a reader never sees half a record.
inline void write_record(const std::wstring& path, const nlohmann::json& record) {
    const std::wstring temp = path + L".tmp";
    {
        std::ofstream file(std::filesystem::path(temp), std::ios::binary);
        file << record.dump(2);
    }
    MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace korvale::stand_in
