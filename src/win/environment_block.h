#pragma once
// Environment blocks for child processes: the inherited environment with some variables removed or set.

#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvale::win {

// Names compare without regard to case, as Windows does.
struct EnvironmentChanges {
    std::vector<std::wstring> remove{};
    std::vector<std::pair<std::wstring, std::wstring>> set{};
};

// This process's environment as "NAME=value" entries, hidden "=C:=..." entries included.
std::vector<std::wstring> current_environment();

// The entries with the changes applied (removals first, then settings), sorted by name without regard to
// case and ended by an extra NUL: the block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring make_environment_block(std::span<const std::wstring> entries, const EnvironmentChanges& changes);

}  // namespace korvale::win
