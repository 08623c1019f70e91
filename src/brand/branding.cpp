#include "brand/branding.h"

#include "core/log.h"

namespace korvale::brand {

void start_branding_watcher(DWORD pid) {
    // The window branding itself lands here.
    log::get(log::brand).debug("branding watcher for pid {}", pid);
}

}  // namespace korvale::brand
