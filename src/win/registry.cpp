#include "win/registry.h"

#include <string>

#include "win/system_error.h"

namespace korvale::win {

core::Result<RegistryKey> create_registry_key(HKEY root, std::wstring_view sub_key) {
    const std::wstring name(sub_key);
    HKEY key = nullptr;
    const LSTATUS status = RegCreateKeyExW(root, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return RegistryKey(key);
}

core::Result<void> set_string_value(const RegistryKey& key, std::wstring_view name, std::wstring_view text) {
    const std::wstring value_name(name);
    const std::wstring data(text);  // c_str() carries the terminating NUL
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = RegSetValueExW(key.get(), value_name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(system_error(static_cast<DWORD>(status)));
    return {};
}

}  // namespace korvale::win
