/*
 * Creates, opens, reads, writes and deletes registry keys and values. Names arrive as views, which
 * need not end in a NUL, so each function copies its name into a wstring before the system call.
 * Creating or opening a key gives an owning RegistryKey that the value functions borrow, while the
 * key deletions start from a root and a path. Failures come back as an error, an empty optional or
 * false, depending on the function.
 */
#include "win/registry.h"

#include <string>
#include <vector>

#include "win/system_error.h"

namespace korvale::win {

core::Result<RegistryKey> create_registry_key(HKEY root, std::wstring_view sub_key) {
    const std::wstring name(sub_key);
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Registry calls return their error code directly, so the status is used here and not
    // GetLastError.
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    // From here the RegistryKey owns the handle and closes it when destroyed.
    return RegistryKey(key);
}

core::Result<void> set_string_value(const RegistryKey& key, std::wstring_view name, std::wstring_view text) {
    const std::wstring value_name(name);
    const std::wstring data(text);  // c_str() carries the terminating NUL
    // The size is in bytes and counts the NUL: "ab" gives (2 + 1) * 2 = 6.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.get(), value_name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return {};
}

core::Result<RegistryKey> open_registry_key(HKEY root, std::wstring_view sub_key, REGSAM access) {
    const std::wstring name(sub_key);
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(root, name.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return RegistryKey(key);
}

// Asks for type and size first, then reads into a buffer of that size. Gives up with none after
// four attempts if the value keeps outgrowing the buffer.
std::optional<std::wstring> read_text_value(const RegistryKey& key, std::wstring_view name) {
    const std::wstring value_name(name);
    DWORD type = 0;
    DWORD size = 0;
    // The value may grow between the two calls: ask again until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        LSTATUS status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS) return std::nullopt;
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
        // One zeroed element more than the data needs: 10 bytes give 6 elements, the last staying
        // zero.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
        // In: the bytes the call may write, leaving out the extra element. Out: the bytes it
        // wrote.
        DWORD read = size;
        status = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &read);
        if (status == ERROR_MORE_DATA) {
            size = read;
            continue;
        }
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The value may have been replaced with another type since the first query.
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
        // Stored text need not end in a NUL; the extra element ends it either way.
        const std::size_t length = read / sizeof(wchar_t);
        std::wstring text(data.data(), length);
        // Drops the stored NUL and what follows it, so a REG_MULTI_SZ yields just its first
        // string.
        if (const auto nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
        return text;
    }
    return std::nullopt;
}

// Deleting a value that does not exist is an error here, unlike a missing key in delete_key_tree.
core::Result<void> delete_value(const RegistryKey& key, std::wstring_view name) {
    const std::wstring value_name(name);
    const LSTATUS status = RegDeleteValueW(key.get(), value_name.c_str());
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return {};
}

core::Result<void> set_dword_value(const RegistryKey& key, std::wstring_view name, DWORD value) {
    const std::wstring value_name(name);
    const LSTATUS status = RegSetValueExW(key.get(), value_name.c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof(value));
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return {};
}

bool has_value(const RegistryKey& key, std::wstring_view name) {
    const std::wstring value_name(name);
    // Without buffers the query only tests for the value; any failure, not just a missing value,
    // reads as false.
    return RegQueryValueExW(key.get(), value_name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

core::Result<void> delete_key_tree(HKEY root, std::wstring_view sub_key) {
    const std::wstring name(sub_key);
    const LSTATUS status = RegDeleteTreeW(root, name.c_str());
    // A missing key passes on to the second deletion, which accepts the same status.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(system_error(static_cast<DWORD>(status)));
    }
    // RegDeleteTreeW empties the key; the key itself goes with RegDeleteKeyW.
    const LSTATUS deleted = RegDeleteKeyW(root, name.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(system_error(static_cast<DWORD>(deleted)));
    }
    return {};
}

bool delete_key_if_empty(HKEY root, std::wstring_view sub_key) {
    auto key = open_registry_key(root, sub_key, KEY_READ);
    if (!key) return true;
    DWORD sub_keys = 0;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key->get(), nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        sub_keys != 0 || values != 0) {
        return false;
    }
    // Closed before the deletion, because a deleted key lingers until its last handle is closed.
    key->reset();
    const std::wstring name(sub_key);
    const LSTATUS status = RegDeleteKeyW(root, name.c_str());
    // RegDeleteKeyW refuses a key that has sub-keys, so one added since the count gives false.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

}  // namespace korvale::win
