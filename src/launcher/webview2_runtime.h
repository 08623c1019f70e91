#pragma once
// Microsoft's WebView2 runtime, which the voice helper needs: finding its registration and installing it.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::launcher {

// The text of the "pv" value in the key at root and sub-key; none when the key cannot be opened or the value
// is missing or not text.
using RuntimeVersionReader = std::function<std::optional<std::wstring>(HKEY root, std::wstring_view sub_key)>;

// True when one of the runtime's three registration places names a version other than "" and "0.0.0.0".
bool webview2_runtime_present();
bool webview2_runtime_present(const RuntimeVersionReader& read);

// Downloads the installer into the client folder, runs it silently and waits for it, deletes it, and logs
// the outcome. Never fails: the voice helper is started whatever happens here.
void install_webview2_runtime(const std::filesystem::path& client_folder);

}  // namespace korvale::launcher
