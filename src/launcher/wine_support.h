#pragma once
// Wine's own settings that get in a directly started client's way.

#include <functional>
#include <string_view>

#include "core/error.h"
#include "win/registry.h"

namespace korvale::launcher {

// Deletes a text "GrabPointer" value under HKCU "Software\Wine\X11 Driver", so that Wine's X11 driver grabs
// the pointer as it does by default; KORVALE_GRABPOINTER_OFF (any value) leaves it. Call only under Wine.
// Reports through the log; never fails.
void remove_wine_grab_pointer_override();

// The same with the deletion given, so that a test can make it fail.
using RegistryValueDeleter =
    std::function<core::Result<void>(const win::RegistryKey& key, std::wstring_view name)>;
void remove_wine_grab_pointer_override(const RegistryValueDeleter& delete_value);

}  // namespace korvale::launcher
