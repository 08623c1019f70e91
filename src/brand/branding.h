#pragma once
// The client's windows, given the service's icon and name.

#include <windows.h>

#include <optional>

#include "win/handle.h"

namespace korvale::brand {

enum class BrandParts {
    titles_and_icons,
    // For a host process that ends soon after the start: icons it owns would go blank with it.
    titles_only,
};

// Brands the windows of the client process `process_id` about once a second until it ends; runs on the
// detached thread spawn_client starts for a modern client. `process` is a handle of the client that can be
// waited on; without one the watcher warns and ends. Never throws.
void watch_client_windows(win::UniqueHandle process, DWORD process_id, BrandParts parts) noexcept;
// The same for a process known by its id only, opened here.
void watch_client_windows(DWORD process_id) noexcept;

// watch_client_windows in two steps, so that the start (its records included) happens on the spawning thread
// and a host process that ends soon still has said what it watches.
struct BrandingContext;
struct BrandingWatch;
std::optional<BrandingWatch> start_watching(win::UniqueHandle process, DWORD process_id,
                                            BrandParts parts) noexcept;
void keep_watching(const BrandingWatch& watch) noexcept;

// The pixel sizes of the two client icons for the system's small-icon and icon widths: the big one is at
// least 48, so that the task switcher's large view stays sharp.
struct IconSizes {
    int small = 0;
    int big = 0;
    bool operator==(const IconSizes&) const = default;
};
IconSizes client_icon_sizes(int small_icon_width, int icon_width);

// The client icon of this executable's resources at the two sizes; a size that cannot be loaded is null.
// The handles are never destroyed: the client's windows show them for as long as this process lives.
struct ClientIcons {
    HICON small = nullptr;
    HICON big = nullptr;
};
ClientIcons load_client_icons(IconSizes sizes);

struct BrandingContext {
    ClientIcons icons{};
    DWORD process_id = 0;
};

struct BrandingWatch {
    win::UniqueHandle process;
    BrandingContext context;
};

// One pass over the top-level windows: each visible window of the context's process gets "Korvale" for
// "Vantor" in its title and, when both icons are there, the client icons unless it already has them.
// Every message gives up after 500 ms or on a hung window.
void visit_client_windows(const BrandingContext& context);

}  // namespace korvale::brand
