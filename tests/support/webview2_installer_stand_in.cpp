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
        wchar_t program[MAX_PATH * 4] = {};
        GetModuleFileNameW(nullptr, program, static_cast<DWORD>(std::size(program)));
        auto out = korvale::stand_in::start_record();
        out["program"] = korvale::win::narrow(program);
        korvale::stand_in::write_record(korvale::win::widen(settings["record"].get<std::string>()), out);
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
