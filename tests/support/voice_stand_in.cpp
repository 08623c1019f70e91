// A stand-in for the voice-chat helper, published beside the client as "KorvaleVoice.exe": records how it
// was started and exits.
// KORVALE_VOICE_RECORD: file to write (UTF-8 JSON: command line, arguments, working folder, environment,
// pid, and "console": whether the program has a console window, "attached_to_parent": whether attaching
// to the parent's console succeeded, which it does only for a program started without one of its own).

#include <windows.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/command_line.h"
#include "process_record.h"
#include "win/environment.h"
#include "win/text.h"

int main() {
    const auto record = korvale::win::environment_raw(L"KORVALE_VOICE_RECORD");
    if (!record) return 2;
    const std::wstring_view line(GetCommandLineW());
    wchar_t cwd[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(static_cast<DWORD>(std::size(cwd)), cwd);
    nlohmann::json out;
    out["command_line"] = korvale::win::narrow(line);
    out["arguments"] = korvale::core::program_arguments(std::u16string(line.begin(), line.end()));
    out["working_directory"] = korvale::win::narrow(cwd);
    out["environment"] = korvale::stand_in::environment_json();
    out["pid"] = GetCurrentProcessId();
    out["console"] = GetConsoleWindow() != nullptr;
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    out["attached_to_parent"] = attached;
    if (attached) FreeConsole();
    const std::wstring temp = *record + L".tmp";
    {
        std::ofstream file(std::filesystem::path(temp), std::ios::binary);
        file << out.dump(2);
    }
    MoveFileExW(temp.c_str(), record->c_str(), MOVEFILE_REPLACE_EXISTING);
    return 0;
}
