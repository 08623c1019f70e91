/*
 * Appends single lines to a log file in the user's local application data folder, opening and
 * closing the file on every call so that no handle is kept between lines.
 */
#include "launcher/launch_log.h"

#include <windows.h>

#include <filesystem>
#include <string>

#include "win/environment.h"
#include "win/file_io.h"
#include "win/handle.h"
#include "win/text.h"

namespace korvale::launcher {

void write_launch_log(std::string_view text) {
    const auto local = win::environment_folder(L"LOCALAPPDATA");
    if (!local || !win::is_valid_utf16(local->native())) return;
    const std::filesystem::path folder = *local / L"Korvale";
    (void)win::create_folders(folder);
    const std::filesystem::path file = folder / L"inject.log";
    // Append-only access: each write lands at the end, also when another process writes at the same time.
    const win::UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr));
    // A folder that could not be created ends here too, as a file that does not open.
    if (!handle) return;
    // Text and line feed are joined first and go out in one write; with two, another process's
    // line could land between them.
    std::string line(text);
    line += '\n';
    DWORD written = 0;
    (void)WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace korvale::launcher
