/*
 * Lists the other running processes with their image paths. A snapshot supplies the process ids,
 * and each id is then opened to ask for its full path, since a snapshot entry carries just the
 * file name.
 */
#include "win/running_programs.h"

#include <tlhelp32.h>

#include "win/handle.h"
#include "win/system_error.h"

namespace korvale::win {
namespace {

std::wstring image_of(DWORD id) {
    // This limited right is enough for the path query and is granted for more processes than full
    // query access.
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return {};
    std::wstring path(32768, L'\0');
    // In: the buffer's capacity in characters. Out: the path's length without the NUL.
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

}  // namespace

core::Result<std::vector<RunningProgram>> running_programs() {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::unexpected(last_error().context("listing the running programs"));
    std::vector<RunningProgram> programs;
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        // Id 0 is the system's idle process, which has no image.
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
        std::wstring image = image_of(entry.th32ProcessID);
        if (!image.empty()) programs.push_back({entry.th32ProcessID, std::move(image)});
    }
    return programs;
}

}  // namespace korvale::win
