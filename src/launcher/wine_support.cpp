/*
 * Removes a pointer-grab override from the current user's Wine settings unless an environment
 * variable asks to keep it. The overload without parameters supplies the real registry deletion
 * and the other does the work.
 */
#include "launcher/wine_support.h"

#include "core/log.h"
#include "win/environment.h"

namespace korvale::launcher {

void remove_wine_grab_pointer_override() {
    remove_wine_grab_pointer_override(win::delete_value);
}

void remove_wine_grab_pointer_override(const RegistryValueDeleter& delete_value) {
    if (win::environment_exists(L"KORVALE_GRABPOINTER_OFF")) return;
    // No key, or none this user may change: there is nothing of the user's to undo.
    const auto key = win::open_registry_key(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver",
                                            KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key) return;
    // Reading first keeps a missing value from turning into a failed deletion and a warning; a
    // value that is not text stays.
    if (!win::read_text_value(*key, L"GrabPointer")) return;
    auto& logger = log::get(log::launcher);
    if (auto deleted = delete_value(*key, L"GrabPointer"); !deleted) {
        logger.warn("could not remove Wine GrabPointer override: {}", deleted.error().text());
    } else {
        logger.info("Wine GrabPointer override removed");
    }
}

}  // namespace korvale::launcher
