#pragma once
// Registry keys with one owner each, and text values written the way the shell reads them.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace korvale::win {

class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : key_(key) {}
    RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) reset(std::exchange(other.key_, nullptr));
        return *this;
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { reset(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void reset(HKEY key = nullptr) {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = key;
    }

private:
    HKEY key_ = nullptr;
};

// Opens the sub-key below the root with all access rights, creating it (non-volatile) when missing.
core::Result<RegistryKey> create_registry_key(HKEY root, std::wstring_view sub_key);

// Sets a REG_SZ value: the text and one terminating NUL, the NUL counted in the stored size.
// An empty name is the key's default value.
core::Result<void> set_string_value(const RegistryKey& key, std::wstring_view name, std::wstring_view text);

// Opens an existing sub-key below the root with the given rights.
core::Result<RegistryKey> open_registry_key(HKEY root, std::wstring_view sub_key, REGSAM access);

// A value of one of the text types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) up to its first NUL, unexpanded;
// none when the value is missing, of another type or cannot be read.
std::optional<std::wstring> read_text_value(const RegistryKey& key, std::wstring_view name);

core::Result<void> delete_value(const RegistryKey& key, std::wstring_view name);

// Sets a REG_DWORD value.
core::Result<void> set_dword_value(const RegistryKey& key, std::wstring_view name, DWORD value);
// True when the key has a value of that name, of any type.
bool has_value(const RegistryKey& key, std::wstring_view name);
// Deletes the sub-key below the root with everything below it; a missing key is no failure.
core::Result<void> delete_key_tree(HKEY root, std::wstring_view sub_key);
// Deletes the sub-key below the root only when it holds no value and no sub-key; true when it is gone
// (also when it never was).
bool delete_key_if_empty(HKEY root, std::wstring_view sub_key);

}  // namespace korvale::win
