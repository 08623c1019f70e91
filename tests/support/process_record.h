#pragma once
// What the stand-in programs record about how they were started.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <string_view>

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

}  // namespace korvale::stand_in
