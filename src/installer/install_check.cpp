#include "installer/install_check.h"

#include <windows.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/entry_record.h"
#include "installer/install_layout.h"
#include "installer/installed_entries.h"
#include "win/detached_thread.h"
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

struct Ahead {
    std::mutex mutex;
    core::ClientKind kind = core::ClientKind::Player;
    std::string client_year;
    std::shared_future<InstallCheck> result;
};

Ahead& ahead() {
    static Ahead begun;
    return begun;
}

}  // namespace

InstallCheck check_recorded_files(core::ClientKind kind, std::string_view client_year) {
    const auto start = std::chrono::steady_clock::now();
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
    check.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    return check;
}

void check_recorded_files_ahead(core::ClientKind kind, std::string_view client_year) {
    auto task = std::make_shared<std::packaged_task<InstallCheck()>>(
        [kind, year = std::string(client_year)] { return check_recorded_files(kind, year); });
    std::shared_future<InstallCheck> result = task->get_future().share();
    // Detached: a launch that ends first (a restart through a new launcher copy) does not wait for it.
    // Without a thread the pipeline checks when it gets there.
    if (!win::start_detached_thread([task] { (*task)(); })) return;
    Ahead& begun = ahead();
    const std::lock_guard lock(begun.mutex);
    begun.kind = kind;
    begun.client_year = std::string(client_year);
    begun.result = std::move(result);
}

InstallCheck take_recorded_files_check(core::ClientKind kind, std::string_view client_year) {
    std::shared_future<InstallCheck> result;
    {
        Ahead& begun = ahead();
        const std::lock_guard lock(begun.mutex);
        if (begun.result.valid() && begun.kind == kind && begun.client_year == client_year) {
            result = std::exchange(begun.result, {});
        }
    }
    return result.valid() ? result.get() : check_recorded_files(kind, client_year);
}

}  // namespace korvale::installer
