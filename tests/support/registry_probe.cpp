// Reads and prepares the current user's registry for the tests, through the registry API itself.
//   registry_probe dump KEY...          every value of each key below HKEY_CURRENT_USER, as JSON:
//                                       {"KEY": {"value name": {"type": N, "size": N, "data": "hex"}}},
//                                       null for a missing key ("" is the default value's name)
//   registry_probe set KEY NAME TEXT    a REG_SZ value, the terminating NUL counted
//   registry_probe lock KEY             creates the key and lets everyone only read it
//   registry_probe unlock KEY           gives the key full access again and deletes it
//   registry_probe delete KEY           deletes the key and everything below it
//   registry_probe link-classes NAME... makes HKEY_CLASSES_ROOT\NAME show the user's Software\Classes\NAME,
//                                       as the merged view of Windows does (Wine keeps the two apart)
// Exit code 0 on success; on failure the system's message goes to standard error.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "win/handle.h"
#include "win/process_command_line.h"
#include "win/registry.h"
#include "win/system_error.h"
#include "win/text.h"

namespace {

using korvale::win::narrow;
using korvale::win::RegistryKey;
using korvale::win::widen;

int fail(const char* what, LSTATUS status) {
    std::fprintf(stderr, "registry_probe: %s: %s\n", what,
                 korvale::win::system_message(static_cast<DWORD>(status)).c_str());
    return 1;
}

int fail(const char* what, const korvale::core::Error& error) {
    std::fprintf(stderr, "registry_probe: %s: %s\n", what, error.text().c_str());
    return 1;
}

std::string hex(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const BYTE b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

nlohmann::json dump_key(const std::wstring& name) {
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &raw) != ERROR_SUCCESS) return nullptr;
    const RegistryKey key(raw);
    nlohmann::json values = nlohmann::json::object();
    for (DWORD index = 0;; ++index) {
        std::wstring value_name(16384, L'\0');
        DWORD name_length = static_cast<DWORD>(value_name.size());
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS status =
            RegEnumValueW(key.get(), index, value_name.data(), &name_length, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) break;
        value_name.resize(name_length);
        std::vector<BYTE> data(size);
        status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, data.data(), &size);
        if (status != ERROR_SUCCESS) continue;
        data.resize(size);
        values[narrow(value_name)] = {{"type", type}, {"size", size}, {"data", hex(data)}};
    }
    return values;
}

int set_security(HKEY key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return fail("making a security descriptor", static_cast<LSTATUS>(GetLastError()));
    const LSTATUS status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    return status == ERROR_SUCCESS ? 0 : fail("setting the key's security", status);
}

std::wstring current_user_sid() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    const korvale::win::UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    LocalFree(text);
    return sid;
}

int link_classes(const std::vector<std::wstring>& names) {
    const std::wstring sid = current_user_sid();
    if (sid.empty()) return fail("reading the user's SID", static_cast<LSTATUS>(GetLastError()));
    for (const auto& name : names) {
        const std::wstring sub_key = L"Software\\Classes\\" + name;
        HKEY raw = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), REG_OPTION_OPEN_LINK, KEY_READ, &raw) ==
            ERROR_SUCCESS) {
            RegCloseKey(raw);  // linked already, by an earlier call with the same server
            continue;
        }
        // Volatile: the link goes with the Wine server, the prefix keeps nothing of it.
        LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sub_key.c_str(), 0, nullptr,
                                         REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                         KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &raw, nullptr);
        if (status != ERROR_SUCCESS) return fail("creating the link", status);
        const RegistryKey link(raw);
        const std::wstring target = L"\\Registry\\User\\" + sid + L"\\" + sub_key;
        status = RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                reinterpret_cast<const BYTE*>(target.data()),
                                static_cast<DWORD>(target.size() * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) return fail("pointing the link", status);
    }
    return 0;
}

}  // namespace

int main() {
    const auto args = korvale::win::process_arguments();
    if (args.empty()) return 2;
    const std::string& command = args[0];
    std::vector<std::wstring> rest;
    for (std::size_t i = 1; i < args.size(); ++i) rest.push_back(widen(args[i]));

    if (command == "dump") {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& key : rest) out[narrow(key)] = dump_key(key);
        std::puts(out.dump().c_str());
        return 0;
    }
    if (command == "set" && rest.size() == 3) {
        auto key = korvale::win::create_registry_key(HKEY_CURRENT_USER, rest[0]);
        if (!key) return fail("creating the key", key.error());
        auto set = korvale::win::set_string_value(*key, rest[1], rest[2]);
        return set ? 0 : fail("setting the value", set.error());
    }
    if (command == "lock" && rest.size() == 1) {
        auto key = korvale::win::create_registry_key(HKEY_CURRENT_USER, rest[0]);
        if (!key) return fail("creating the key", key.error());
        return set_security(key->get(), L"D:P(A;;KR;;;WD)");
    }
    if (command == "unlock" && rest.size() == 1) {
        HKEY raw = nullptr;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, rest[0].c_str(), 0, WRITE_DAC, &raw);
        if (status != ERROR_SUCCESS) return fail("opening the key", status);
        const RegistryKey key(raw);
        if (const int failed = set_security(key.get(), L"D:P(A;;KA;;;WD)"); failed != 0) return failed;
        status = RegDeleteTreeW(HKEY_CURRENT_USER, rest[0].c_str());
        return status == ERROR_SUCCESS ? 0 : fail("deleting the key", status);
    }
    if (command == "delete" && rest.size() == 1) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, rest[0].c_str());
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? 0
                                                                         : fail("deleting the key", status);
    }
    if (command == "link-classes") return link_classes(rest);
    std::fputs("registry_probe: unknown command\n", stderr);
    return 2;
}
