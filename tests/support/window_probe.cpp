// Lists the top-level windows of a process, as another program sees them from outside.
// window_probe.exe <pid> prints a UTF-8 JSON list of {"title": "...", "visible": true}, in enumeration order.
// The titles are read without sending a message, so a hung window does not hold the probe up.

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/text.h"

namespace {

struct Search {
    DWORD pid = 0;
    nlohmann::json found = nlohmann::json::array();
};

BOOL CALLBACK visit(HWND window, LPARAM data) {
    auto& search = *reinterpret_cast<Search*>(data);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.pid) return TRUE;
    wchar_t title[1024] = {};
    InternalGetWindowText(window, title, static_cast<int>(std::size(title)));
    search.found.push_back({{"title", korvale::win::narrow(title)}, {"visible", IsWindowVisible(window) != FALSE}});
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: window_probe <pid>\n", stderr);
        return 2;
    }
    Search search;
    search.pid = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10));
    EnumWindows(visit, reinterpret_cast<LPARAM>(&search));
    const std::string out = search.found.dump();
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
