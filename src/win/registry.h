#pragma once
// Registry keys with one owner each, and text values written the way the shell reads them.

#include <windows.h>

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

}  // namespace korvale::win
