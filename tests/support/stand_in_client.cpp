// A stand-in for the outside game client: records how it was started, then runs until told to exit.
// KORVALE_STANDIN_RECORD: file to write (UTF-8 JSON: arguments, working folder, environment, start time).
// KORVALE_STANDIN_RECORDS: folder that gets one such file per start, named after the process id.
// KORVALE_STANDIN_STOP: the program exits once this file exists (or after 120 s).
// KORVALE_STANDIN_SCRIPT: JSON list of steps run after the record is written, in order:
//   {"log": "line", "file": "name"}  appends the line to %LOCALAPPDATA%\Vantor\logs\<name>
//                                    (default player_<pid>.log)
//   {"sleep": seconds}
//   {"exit": code}                   ends the program with that exit code
// A start whose only argument is a "vantor:" deeplink is a join handed over by another program: it is
// recorded only in KORVALE_STANDIN_RECORDS, and the program exits at once.
// stand_in.json beside the executable (optional, shipped in a bundle):
//   {"window_title": "...", "player_log": true, "exit_after_seconds": 5,
//    "windows": [{"title": "...", "visible": true, "hung": false, "retitle": "...", "retitle_after_seconds": 2}]}
// shows a window with that title, writes player log lines with the client's stage markers to
// %LOCALAPPDATA%\Vantor\logs, and exits after the given time. Each entry of "windows" is one more top-level
// window: hidden when "visible" is false; "hung" ones belong to a thread that never pumps messages again;
// "retitle" replaces the title after the given seconds, as a client's window changes its caption.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/command_line.h"
#include "process_record.h"
#include "win/environment.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;

struct WindowChoice {
    std::wstring title;
    bool visible = true;
    bool hung = false;
    std::optional<std::wstring> retitle;
    double retitle_after_seconds = 0;
};

struct Settings {
    std::optional<std::wstring> window_title;
    std::vector<WindowChoice> windows;
    bool player_log = false;
    int exit_after_seconds = 120;
};

fs::path own_folder() {
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
    return fs::path(path).parent_path();
}

Settings read_settings() {
    Settings settings;
    std::ifstream file(own_folder() / L"stand_in.json");
    if (!file) return settings;
    const auto json = nlohmann::json::parse(file, nullptr, false);
    if (json.is_discarded()) return settings;
    if (json.contains("window_title"))
        settings.window_title = korvale::win::widen(json["window_title"].get<std::string>());
    for (const auto& entry : json.value("windows", nlohmann::json::array())) {
        WindowChoice chosen;
        chosen.title = korvale::win::widen(entry.value("title", std::string()));
        chosen.visible = entry.value("visible", true);
        chosen.hung = entry.value("hung", false);
        if (entry.contains("retitle")) chosen.retitle = korvale::win::widen(entry["retitle"].get<std::string>());
        chosen.retitle_after_seconds = entry.value("retitle_after_seconds", 0.0);
        settings.windows.push_back(std::move(chosen));
    }
    settings.player_log = json.value("player_log", false);
    settings.exit_after_seconds = json.value("exit_after_seconds", 120);
    return settings;
}

// Seconds since 1970 (UTC), as the benchmarks' own clock counts them.
double unix_seconds_now() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const auto ticks = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    constexpr std::uint64_t ticks_to_1970 = 116444736000000000ULL;
    return static_cast<double>(ticks - ticks_to_1970) / 1e7;
}

void write_record(const std::wstring& record, double started_at) {
    auto out = korvale::stand_in::start_record();
    out["started_at"] = started_at;
    korvale::stand_in::write_record(record, out);
}

std::optional<fs::path> logs_folder() {
    const auto local = korvale::win::environment_raw(L"LOCALAPPDATA");
    if (!local) return std::nullopt;
    const fs::path logs = fs::path(*local) / L"Vantor" / L"logs";
    std::error_code ec;
    fs::create_directories(logs, ec);
    return logs;
}

void append_log_line(const std::string& file_name, const std::string& line) {
    const auto logs = logs_folder();
    if (!logs) return;
    std::ofstream file(*logs / korvale::win::widen(file_name), std::ios::binary | std::ios::app);
    file << line << "\n";
}

// Runs the steps a test chose; returns an exit code when one of them ends the program.
std::optional<int> run_script(const std::wstring& script) {
    const auto steps = nlohmann::json::parse(korvale::win::narrow(script), nullptr, false);
    if (!steps.is_array()) return std::nullopt;
    const std::string default_log = "player_" + std::to_string(GetCurrentProcessId()) + ".log";
    for (const auto& step : steps) {
        if (!step.is_object()) continue;
        if (step.contains("log"))
            append_log_line(step.value("file", default_log), step["log"].get<std::string>());
        if (step.contains("sleep")) Sleep(static_cast<DWORD>(step["sleep"].get<double>() * 1000));
        if (step.contains("exit")) return step["exit"].get<int>();
    }
    return std::nullopt;
}

bool is_handed_over_join() {
    const std::wstring_view line(GetCommandLineW());
    const auto args = korvale::core::program_arguments(std::u16string(line.begin(), line.end()));
    return args.size() == 1 && args[0].starts_with("vantor:");
}

// The stage lines a player writes as it starts and joins a game.
void write_player_log() {
    const auto logs = logs_folder();
    if (!logs) return;
    SYSTEMTIME now;
    GetSystemTime(&now);
    wchar_t name[96];
    swprintf(name, std::size(name), L"%04u%02u%02uT%02u%02u%02uZ_player_%lu.log", now.wYear, now.wMonth,
             now.wDay, now.wHour, now.wMinute, now.wSecond, GetCurrentProcessId());
    std::ofstream file(*logs / name, std::ios::binary);
    for (const char* line : {"[FLog::Output] stage:Boot)", "[FLog::Output] stage:LuaApp)",
                             "[FLog::Output] Joining game 1818", "[FLog::Output] stage:UGCGame)"}) {
        file << line << "\n";
        file.flush();
        Sleep(200);
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        HBRUSH background = CreateSolidBrush(RGB(24, 28, 38));
        FillRect(dc, &area, background);
        DeleteObject(background);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(235, 240, 250));
        wchar_t title[256] = {};
        GetWindowTextW(window, title, static_cast<int>(std::size(title)));
        DrawTextW(dc, title, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(window, &paint);
        return 0;
    }
    if (message == WM_SETTEXT) {
        // The painted caption follows the title.
        const LRESULT result = DefWindowProcW(window, message, wparam, lparam);
        InvalidateRect(window, nullptr, TRUE);
        return result;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool stop_requested(const std::optional<std::wstring>& stop) {
    return stop && GetFileAttributesW(stop->c_str()) != INVALID_FILE_ATTRIBUTES;
}

constexpr const wchar_t* window_class = L"KorvaleStandInClient";

void register_window_class() {
    WNDCLASSW type{};
    type.lpfnWndProc = window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    type.lpszClassName = window_class;
    RegisterClassW(&type);
}

HWND make_window(const std::wstring& title, bool visible, int offset) {
    return CreateWindowW(window_class, title.c_str(), WS_OVERLAPPEDWINDOW | (visible ? WS_VISIBLE : 0),
                         120 + offset, 80 + offset, 640, 360, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// A window whose thread stops taking messages once it is shown: sends to it time out.
void start_hung_window(const std::wstring& title, bool visible, int offset) {
    HANDLE shown = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([title, visible, offset, shown] {
        make_window(title, visible, offset);
        SetEvent(shown);
        for (;;) Sleep(INFINITE);
    }).detach();
    WaitForSingleObject(shown, 10000);
    CloseHandle(shown);
}

}  // namespace

int main() {
    const double started_at = unix_seconds_now();
    const Settings settings = read_settings();
    if (const auto folder = korvale::win::environment_raw(L"KORVALE_STANDIN_RECORDS")) {
        write_record(*folder + L"\\" + std::to_wstring(GetCurrentProcessId()) + L".json", started_at);
    }
    if (is_handed_over_join()) return 0;
    if (const auto record = korvale::win::environment_raw(L"KORVALE_STANDIN_RECORD")) write_record(*record, started_at);
    if (settings.player_log) write_player_log();
    if (const auto script = korvale::win::environment_raw(L"KORVALE_STANDIN_SCRIPT")) {
        if (const auto code = run_script(*script)) return *code;
    }

    const auto stop = korvale::win::environment_raw(L"KORVALE_STANDIN_STOP");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(settings.exit_after_seconds);
    if (settings.window_title || !settings.windows.empty()) register_window_class();
    HWND window = nullptr;
    if (settings.window_title) window = make_window(*settings.window_title, true, 0);
    struct Retitle {
        HWND window;
        std::wstring title;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Retitle> retitles;
    int offset = 0;
    for (const auto& chosen : settings.windows) {
        offset += 24;
        if (chosen.hung) {
            start_hung_window(chosen.title, chosen.visible, offset);
            continue;
        }
        HWND extra = make_window(chosen.title, chosen.visible, offset);
        if (chosen.retitle) {
            retitles.push_back({extra, *chosen.retitle,
                                std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(static_cast<int>(chosen.retitle_after_seconds * 1000))});
        }
    }
    while (!stop_requested(stop) && std::chrono::steady_clock::now() < deadline) {
        for (auto& retitle : retitles) {
            if (retitle.window == nullptr || std::chrono::steady_clock::now() < retitle.at) continue;
            SetWindowTextW(retitle.window, retitle.title.c_str());
            retitle.window = nullptr;
        }
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return 0;
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    if (window != nullptr) DestroyWindow(window);
    return 0;
}
