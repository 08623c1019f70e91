#include "installer/install_check.h"

#include <windows.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_record.h"
#include "installer/install_layout.h"
#include "installer/installed_entries.h"
#include "win/directory_listing.h"
#include "win/file_io.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

// Windows compares file names without regard to case.
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
};

struct Listed {
    std::uint64_t size = 0;
    std::uint64_t write_time = 0;
};
using Folder = std::map<std::wstring, Listed, NameLess>;

Folder listing_of(const fs::path& folder) {
    Folder files;
    if (auto listed = win::list_directory(folder)) {
        for (auto& entry : *listed) {
            if (!entry.is_folder) files.emplace(std::move(entry.name), Listed{entry.size, entry.last_write});
        }
    }
    return files;
}

}  // namespace

InstallCheck check_recorded_files(core::ClientKind kind, std::string_view client_year) {
    InstallCheck check;
    const auto folder = install_folder(kind, client_year);
    const auto marker = marker_file(kind, client_year);
    if (!folder || !marker) return check;
    const auto text = win::read_file(entry_record_path(*marker));
    if (!text) return check;
    // Each folder of the record listed once, when its first file is looked for.
    std::map<std::wstring, Folder, NameLess> folders;
    std::map<std::wstring, Listed, NameLess> latest;
    for (const auto& entry : core::parse_entry_record(*text)) {
        latest.insert_or_assign(win::widen(entry.name), Listed{entry.size, entry.write_time});
    }
    for (const auto& [name, recorded] : latest) {
        ++check.recorded;
        const auto slash = name.find_last_of(L"\\/");
        const std::wstring parent = slash == std::wstring::npos ? std::wstring() : name.substr(0, slash);
        const std::wstring file = slash == std::wstring::npos ? name : name.substr(slash + 1);
        auto listed = folders.find(parent);
        if (listed == folders.end()) {
            listed = folders.emplace(parent, listing_of(parent.empty() ? *folder : *folder / parent)).first;
        }
        const auto found = listed->second.find(file);
        if (found == listed->second.end() || found->second.size != recorded.size ||
            found->second.write_time != recorded.write_time) {
            ++check.differing;
        }
    }
    return check;
}

}  // namespace korvale::installer
