#include "win/tree_size.h"

#include <windows.h>

#include <memory>
#include <string_view>

namespace korvale::win {

std::uint64_t tree_size(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW entry;
    const std::filesystem::path pattern = folder / L"*";
    const std::unique_ptr<void, decltype(&FindClose)> find(FindFirstFileW(pattern.c_str(), &entry), &FindClose);
    if (find.get() == INVALID_HANDLE_VALUE) return 0;
    std::uint64_t total = 0;
    do {
        const std::wstring_view name(entry.cFileName);
        if (name == L"." || name == L"..") continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            total += tree_size(folder / entry.cFileName);
        } else {
            total += (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
        }
    } while (FindNextFileW(find.get(), &entry));
    return total;
}

}  // namespace korvale::win
