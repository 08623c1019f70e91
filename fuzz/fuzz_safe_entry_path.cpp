// Archive entry names from a downloaded bundle: a name that is let through, read with Windows path rules,
// never leaves the folder it is unpacked to.
#include <algorithm>
#include <filesystem>
#include <string>

#include "core/safe_entry_path.h"
#include "core/utf.h"
#include "fuzz_support.h"

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Walks the components as Windows would and tells whether any step climbs above the top.
bool stays_below_root(std::string_view path) {
    long depth = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (--depth < 0) return false;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const auto name = fuzz::as_text(data, size);
    const auto path = core::safe_relative_path(name);
    if (!path) return 0;
    FUZZ_CHECK(*path == name);
    FUZZ_CHECK(path->find('\0') == std::string::npos);
    // Not rooted: no leading separator (also no UNC or device prefix), no drive.
    FUZZ_CHECK(path->empty() || !is_separator(path->front()));
    // Windows reads any single UTF-16 unit before a ":" as a drive.
    const auto wide = core::utf8_to_utf16(*path);
    FUZZ_CHECK(wide.size() < 2 || wide[1] != u':');
    FUZZ_CHECK(stays_below_root(*path));
    // The same below a real folder, resolved by the path type as the unpacking does.
    std::string slashed = *path;
    std::ranges::replace(slashed, '\\', '/');
    const std::filesystem::path root = "/install/clients/2021";
    const auto target = (root / slashed).lexically_normal();
    const auto [ends, _] = std::ranges::mismatch(root, target);
    FUZZ_CHECK(ends == root.end());

    // Only plain file and folder names of valid UTF-8: no stream (":"), and no component whose trailing dots
    // or blanks Windows would drop.
    FUZZ_CHECK(core::is_valid_utf8(*path));
    FUZZ_CHECK(path->find(':') == std::string::npos);
    for (const auto& component : fuzz::split_at(slashed, '/')) {
        if (component.empty() || component == "." || component == "..") continue;
        FUZZ_CHECK(!component.ends_with('.') && !component.ends_with(' '));
    }
    (void)core::is_folder_entry(name);
    return 0;
}
