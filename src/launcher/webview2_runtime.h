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

// Downloads the installer into a folder of its own below the install root, checks its signature and runs it
// silently through one held handle, waits for it, deletes it, and logs the outcome. Never fails: the voice
// helper is started whatever happens here. The client folder is the voice helper's; the installer never
// goes there.
void install_webview2_runtime(const std::filesystem::path& client_folder);
// Deletes an installer that a run cut off during the install left behind.
void remove_webview2_installer_leftover();

}  // namespace korvale::launcher
