// A stand-in for Microsoft's WebView2 runtime installer, served as the redirector's answer.
// KORVALE_WEBVIEW2_STANDIN: JSON object, every key optional:
//   "record": file to write (UTF-8 JSON: {"arguments": [...], "working_directory": "...", "program": "...",
//             "environment": {...}})
//   "sleep": seconds to run before exiting
//   "register": a version written as REG_SZ "pv" under the current user's runtime client key
//   "exit_code": the exit code (a whole number from 0 to 4294967295), default 0

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/command_line.h"
#include "process_record.h"
#include "win/environment.h"
#include "win/registry.h"
#include "win/text.h"

int main() {
    const auto settings_text = korvale::win::environment_text(L"KORVALE_WEBVIEW2_STANDIN");
    const auto settings =
        settings_text ? nlohmann::json::parse(*settings_text, nullptr, false) : nlohmann::json::object();
    if (!settings.is_object()) return 2;

    if (settings.contains("record")) {
        const std::wstring_view line(GetCommandLineW());
        wchar_t cwd[MAX_PATH * 4] = {};
        GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
        wchar_t program[MAX_PATH * 4] = {};
        GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
        nlohmann::json out;
        out["arguments"] = korvale::core::program_arguments(std::u16string(line.begin(), line.end()));
        out["working_directory"] = korvale::win::narrow(cwd);
        out["program"] = korvale::win::narrow(program);
        out["environment"] = korvale::stand_in::environment_json();
        std::ofstream file(std::filesystem::path(korvale::win::widen(settings["record"].get<std::string>())),
                           std::ios::binary);
        file << out.dump(2);
    }
    if (settings.contains("sleep")) Sleep(static_cast<DWORD>(settings["sleep"].get<double>() * 1000));
    if (settings.contains("register")) {
        auto key = korvale::win::create_registry_key(
            HKEY_CURRENT_USER,
            L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
        if (!key) return 3;
        if (!korvale::win::set_string_value(*key, L"pv",
                                            korvale::win::widen(settings["register"].get<std::string>())))
            return 3;
    }
    return static_cast<int>(settings.value("exit_code", std::uint32_t{0}));
}
