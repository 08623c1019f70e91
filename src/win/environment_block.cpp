/*
 * Reads this process's environment into strings and builds the NUL-separated block a child process
 * gets. One rule for names runs through it: name_of cuts the name out of an entry, and
 * compare_names decides both which entries a change drops and how the result is sorted.
 * start_process passes the entries of current_environment on to make_environment_block.
 */
#include "win/environment_block.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string_view>

namespace korvale::win {
namespace {

// A leading "=" belongs to the name: the hidden per-drive entries look like "=C:=C:\folder".
std::wstring_view name_of(std::wstring_view entry) {
    // The search starts at index 1, so "=C:=C:\folder" gives "=C:" and "PATH=x" gives "PATH".
    // Without a later "=" the whole entry is the name.
    return entry.substr(0, entry.find(L'=', 1));
}

int compare_names(std::wstring_view a, std::wstring_view b) {
    // The result is a CSTR_ constant, 0 on failure, and not a negative or positive number: compare
    // it with the constants only.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return compare_names(a, b) == CSTR_EQUAL;
}

}  // namespace

std::vector<std::wstring> current_environment() {
    const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                             &FreeEnvironmentStringsW);
    std::vector<std::wstring> entries;
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
    // string and its NUL.
    for (const wchar_t* entry = block.get(); entry != nullptr && *entry != L'\0';
         entry += wcslen(entry) + 1) {
        entries.emplace_back(entry);
    }
    return entries;
}

std::wstring make_environment_block(std::span<const std::wstring> entries,
                                    const EnvironmentChanges& changes) {
    std::vector<std::wstring> kept;
    for (const auto& entry : entries) {
        const auto name = name_of(entry);
        const auto changed = [name](std::wstring_view other) { return same_name(name, other); };
        if (std::ranges::any_of(changes.remove, changed)) continue;
        // Dropping the inherited entry makes a setting a replacement: "Path=a" with PATH set to b
        // leaves only "PATH=b".
        if (std::ranges::any_of(changes.set, [&](const auto& pair) { return changed(pair.first); })) continue;
        kept.push_back(entry);
    }
    // Settings are added after the filtering, so a name both removed and set ends up set.
    for (const auto& [name, value] : changes.set) kept.push_back(std::wstring(name).append(L"=").append(value));
    std::ranges::stable_sort(kept, [](const std::wstring& a, const std::wstring& b) {
        return compare_names(name_of(a), name_of(b)) == CSTR_LESS_THAN;
    });

    std::wstring block;
    for (const auto& entry : kept) {
        block += entry;
        block += L'\0';
    }
    // An empty environment is two NULs; otherwise the last entry's NUL and one more.
    if (block.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace korvale::win
