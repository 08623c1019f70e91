#include "installer/shell_registration.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <string>
#include <string_view>

#include "core/place_file.h"
#include "win/registry.h"
#include "win/text.h"

namespace korvale::installer {
namespace {

// Registration and removal both walk this list, so a scheme dropped from it would no longer be
// cleaned up where it is already registered.
constexpr std::wstring_view kSchemes[] = {L"korvale-player", L"korvale-studio"};
// Serves as the type's key name and as the text the extensions point to. Removal compares against
// it, so after a change the values written under the former name would no longer be recognised.
constexpr std::wstring_view kProgId = L"Korvale.StudioFile";
constexpr std::wstring_view kFileTypeName = L"Korvale Studio File";

// One key below HKEY_CURRENT_USER and the text values to set on it, in order.
struct KeyValues {
    std::wstring key;
    // An empty name is the key's default value, where the shell looks for the description, the
    // icon and the command.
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
    // The 0 picks the first icon in the program: C:\K\a.exe becomes "C:\K\a.exe",0.
    return fmt::format(L"\"{}\",0", launcher.native());
}

// The shell puts the link or the file's path in place of %1. The quotes around it keep a path with
// spaces one argument. remove_if_ours later reads this text back to tell whether the key belongs
// to the launcher.
std::wstring command_text(const std::filesystem::path& launcher) {
    return fmt::format(L"\"{}\" \"%1\"", launcher.native());
}

}  // namespace

core::Result<void> register_url_schemes(const std::filesystem::path& launcher) {
    const std::wstring description = fmt::format(L"URL:{} Protocol", L"Korvale");
    for (const std::wstring_view scheme : kSchemes) {
        const std::wstring base = fmt::format(L"Software\\Classes\\{}", scheme);
        // The empty "URL Protocol" value is what makes the shell treat the key as a link scheme;
        // its presence counts, not its text.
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
    // The type is complete before an extension names it, so a failure here leaves the extensions
    // as they were.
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
        // The default value makes this type the extension's own, while OpenWithProgids merely
        // lists it as a choice. In that list the value's name carries the type and its text stays
        // empty.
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

}  // namespace korvale::installer
