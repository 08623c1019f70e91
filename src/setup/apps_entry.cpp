#include "setup/apps_entry.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/log_files.h"
#include "core/registered_command.h"
#include "installer/install_layout.h"
#include "net/endpoints.h"
#include "settings.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/tree_size.h"

namespace korvale::setup {
namespace {

constexpr std::wstring_view kSizeValue = L"EstimatedSize";

// Kibibytes, as the installed apps list reads the size. The log files are left out: they grow with every
// launch, and the size is refreshed by installs only.
DWORD size_in_kib(const std::filesystem::path& root) {
    const std::uint64_t all = win::tree_size(root);
    const std::uint64_t logs = win::tree_size(root / win::widen(core::log_folder_name));
    const std::uint64_t kib = (all - std::min(all, logs) + 1023) / 1024;
    return static_cast<DWORD>(std::min<std::uint64_t>(kib, 0xFFFFFFFFU));
}

}  // namespace

std::wstring apps_entry_key() {
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
           win::widen(settings::apps_entry_key);
}

core::Result<void> register_apps_entry(const std::filesystem::path& launcher,
                                       const std::filesystem::path& root) {
    auto key = win::create_registry_key(HKEY_CURRENT_USER, apps_entry_key());
    if (!key) return std::unexpected(std::move(key.error()));
    const std::wstring& program = launcher.native();
    const std::vector<std::pair<std::wstring_view, std::wstring>> texts = {
        {L"DisplayName", L"Korvale"},
        {L"DisplayIcon", fmt::format(L"{},0", program)},
        {L"DisplayVersion", win::widen(settings::launcher_version)},
        {L"Publisher", win::widen(settings::publisher)},
        {L"InstallLocation", root.native()},
        {L"URLInfoAbout", win::widen(net::website_origin())},
        {L"UninstallString", fmt::format(L"\"{}\" --uninstall", program)},
        {L"QuietUninstallString", fmt::format(L"\"{}\" --uninstall --quiet", program)},
        // The Modify button repairs the install.
        {L"ModifyPath", fmt::format(L"\"{}\" --repair", program)},
    };
    for (const auto& [name, text] : texts) {
        if (auto set = win::set_string_value(*key, name, text); !set) return set;
    }
    for (const auto& [flag, value] : {std::pair{L"NoModify", 0}, std::pair{L"NoRepair", 1}}) {
        if (auto set = win::set_dword_value(*key, flag, value); !set) return set;
    }
    // Walking the whole install costs a launch time: the size is refreshed after each install instead.
    if (!win::has_value(*key, kSizeValue)) return win::set_dword_value(*key, kSizeValue, size_in_kib(root));
    return {};
}

core::Result<void> refresh_apps_entry_size() {
    auto key = win::open_registry_key(HKEY_CURRENT_USER, apps_entry_key(), KEY_SET_VALUE);
    if (!key) return {};
    auto root = installer::install_root();
    if (!root) return std::unexpected(std::move(root.error()));
    return win::set_dword_value(*key, kSizeValue, size_in_kib(*root));
}

KeyRemoval remove_apps_entry(const std::filesystem::path& launcher) {
    const std::wstring key = apps_entry_key();
    KeyRemoval removal{win::narrow(key), KeyRemoval::Outcome::Missing, {}};
    const auto entry = win::open_registry_key(HKEY_CURRENT_USER, key, KEY_READ);
    if (!entry) return removal;
    // Another install root's launcher copy wrote this entry last: it is that install's way to be removed.
    const auto command = win::read_text_value(*entry, L"UninstallString");
    if (!command || !core::command_starts_program(win::narrow(*command), win::narrow(launcher.native()))) {
        removal.outcome = KeyRemoval::Outcome::NotOurs;
        removal.detail = command ? win::narrow(*command) : "no UninstallString";
        return removal;
    }
    if (auto deleted = win::delete_key_tree(HKEY_CURRENT_USER, key); !deleted) {
        removal.outcome = KeyRemoval::Outcome::Failed;
        removal.detail = deleted.error().text();
        return removal;
    }
    removal.outcome = KeyRemoval::Outcome::Removed;
    return removal;
}

}  // namespace korvale::setup
