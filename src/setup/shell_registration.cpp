#include "setup/shell_registration.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

#include "core/place_file.h"
#include "core/registered_command.h"
#include "win/registry.h"
#include "win/text.h"

namespace korvale::setup {
namespace {

constexpr std::wstring_view kSchemes[] = {L"korvale-player", L"korvale-studio"};
constexpr std::wstring_view kProgId = L"Korvale.StudioFile";
constexpr std::wstring_view kFileTypeName = L"Korvale Studio File";

// One key below HKEY_CURRENT_USER and the text values to set on it, in order.
struct KeyValues {
    std::wstring key;
    std::vector<std::pair<std::wstring, std::wstring>> values;
};

core::Result<void> write(const KeyValues& entry) {
    auto key = win::create_registry_key(HKEY_CURRENT_USER, entry.key);
    if (!key) return std::unexpected(std::move(key.error()));
    for (const auto& [name, text] : entry.values) {
        if (auto set = win::set_string_value(*key, name, text); !set) return set;
    }
    return {};
}

core::Result<void> write_all(const std::vector<KeyValues>& entries) {
    for (const auto& entry : entries) {
        if (auto written = write(entry); !written) return written;
    }
    return {};
}

// The launcher's path exactly as joined from the install root, quoted: the shell passes it on unresolved.
std::wstring icon_text(const std::filesystem::path& launcher) {
    return fmt::format(L"\"{}\",0", launcher.native());
}

std::wstring command_text(const std::filesystem::path& launcher) {
    return fmt::format(L"\"{}\" \"%1\"", launcher.native());
}

}  // namespace

core::Result<void> register_url_schemes(const std::filesystem::path& launcher) {
    const std::wstring description = fmt::format(L"URL:{} Protocol", L"Korvale");
    for (const std::wstring_view scheme : kSchemes) {
        const std::wstring base = fmt::format(L"Software\\Classes\\{}", scheme);
        if (auto written = write_all({
                {base, {{L"", description}, {L"URL Protocol", L""}}},
                {base + L"\\DefaultIcon", {{L"", icon_text(launcher)}}},
                {base + L"\\shell\\open\\command", {{L"", command_text(launcher)}}},
            });
            !written) {
            return written;
        }
    }
    return {};
}

core::Result<void> register_file_association(const std::filesystem::path& launcher) {
    const std::wstring prog_id(kProgId);
    const std::wstring base = L"Software\\Classes\\" + prog_id;
    if (auto written = write_all({
            {base, {{L"", std::wstring(kFileTypeName)}, {L"FriendlyTypeName", std::wstring(kFileTypeName)}}},
            {base + L"\\DefaultIcon", {{L"", icon_text(launcher)}}},
            {base + L"\\shell\\open\\command", {{L"", command_text(launcher)}}},
        });
        !written) {
        return written;
    }
    for (const std::string_view extension : core::place_file_extensions) {
        const std::wstring key = fmt::format(L"Software\\Classes\\.{}", win::widen(extension));
        if (auto written = write_all({
                {key, {{L"", prog_id}}},
                {key + L"\\OpenWithProgids", {{prog_id, L""}}},
            });
            !written) {
            return written;
        }
    }
    return {};
}

namespace {

using Outcome = KeyRemoval::Outcome;

// A key whose shell\open\command starts the launcher copy goes with everything below it.
KeyRemoval remove_if_ours(const std::wstring& key, const std::filesystem::path& launcher) {
    KeyRemoval removal{win::narrow(key), KeyRemoval::Outcome::Missing, {}};
    if (!win::open_registry_key(HKEY_CURRENT_USER, key, KEY_READ)) return removal;
    const auto command_key = win::open_registry_key(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", KEY_READ);
    const auto command = command_key ? win::read_text_value(*command_key, L"") : std::nullopt;
    if (!command || !core::command_starts_program(win::narrow(*command), win::narrow(launcher.native()))) {
        removal.outcome = Outcome::NotOurs;
        removal.detail = command ? win::narrow(*command) : "no command";
        return removal;
    }
    if (auto deleted = win::delete_key_tree(HKEY_CURRENT_USER, key); !deleted) {
        removal.outcome = Outcome::Failed;
        removal.detail = deleted.error().text();
        return removal;
    }
    removal.outcome = Outcome::Removed;
    return removal;
}

// The extension's values that name the type; the key and its OpenWithProgids go only when nothing else is left.
KeyRemoval remove_extension(const std::wstring& key) {
    KeyRemoval removal{win::narrow(key), KeyRemoval::Outcome::Missing, {}};
    auto extension = win::open_registry_key(HKEY_CURRENT_USER, key, KEY_READ | KEY_SET_VALUE);
    if (!extension) return removal;
    const std::wstring prog_id(kProgId);
    std::optional<core::Error> failure;
    if (win::read_text_value(*extension, L"") == prog_id) {
        if (auto deleted = win::delete_value(*extension, L""); !deleted) failure = deleted.error();
    }
    const std::wstring progids = key + L"\\OpenWithProgids";
    if (auto list = win::open_registry_key(HKEY_CURRENT_USER, progids, KEY_READ | KEY_SET_VALUE)) {
        if (win::has_value(*list, prog_id)) {
            if (auto deleted = win::delete_value(*list, prog_id); !deleted && !failure) failure = deleted.error();
        }
    }
    extension->reset();
    if (failure) {
        removal.outcome = Outcome::Failed;
        removal.detail = failure->text();
        return removal;
    }
    const bool gone = win::delete_key_if_empty(HKEY_CURRENT_USER, progids) &&
                      win::delete_key_if_empty(HKEY_CURRENT_USER, key);
    removal.outcome = Outcome::Removed;
    if (!gone) removal.detail = "the key stays for other programs' values";
    return removal;
}

}  // namespace

std::vector<KeyRemoval> remove_shell_registration(const std::filesystem::path& launcher) {
    std::vector<KeyRemoval> removals;
    for (const std::wstring_view scheme : kSchemes) {
        removals.push_back(remove_if_ours(fmt::format(L"Software\\Classes\\{}", scheme), launcher));
    }
    const KeyRemoval& type =
        removals.emplace_back(remove_if_ours(L"Software\\Classes\\" + std::wstring(kProgId), launcher));
    const bool type_gone = type.outcome == Outcome::Removed || type.outcome == Outcome::Missing;
    for (const std::string_view extension : core::place_file_extensions) {
        const std::wstring key = fmt::format(L"Software\\Classes\\.{}", win::widen(extension));
        if (type_gone) {
            removals.push_back(remove_extension(key));
        } else {
            removals.push_back({win::narrow(key), Outcome::NotOurs, "it names a type that stays"});
        }
    }
    return removals;
}

}  // namespace korvale::setup
