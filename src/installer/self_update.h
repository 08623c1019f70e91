#pragma once
// The launcher's own update at process start: the service's launcher swapped in as the launcher copy, which
// then carries on with the same arguments.

#include <span>
#include <string>

namespace korvale::installer {

enum class SelfUpdateOutcome { NotRestarted, Restarted };

// Restarted when a newer launcher copy has been started with these arguments (the caller then ends at once);
// every other outcome, any failure included, is NotRestarted. Logs only the warning that it is updating.
SelfUpdateOutcome self_update(std::span<const std::string> args) noexcept;

}  // namespace korvale::installer
