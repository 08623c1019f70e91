#pragma once
// The launcher's own update at process start: the service's launcher, signed by the service, swapped in as
// the launcher copy, which then carries on with the same arguments.

#include <span>
#include <string>

#include "win/named_mutex.h"

namespace korvale::setup {

enum class SelfUpdateOutcome { NotRestarted, Restarted };

// Restarted when a newer launcher copy has been started with these arguments (the caller then ends at once);
// every other outcome, any failure included, is NotRestarted. Logs that it is updating, why a download was
// refused, and a new launcher that could not start.
SelfUpdateOutcome self_update(std::span<const std::string> args) noexcept;

// The install root's self-update lock, which every change of the launcher copy holds, waiting up to the limit
// for another process's update or refresh to end; none when it did not. Once taken, it repairs what an update
// cut off by a kill left: puts bootstrapper.old.exe back as the launcher copy when there is none, and deletes
// leftover update, download and copy files.
std::optional<win::OwnedMutex> lock_launcher_files(DWORD wait_milliseconds);

}  // namespace korvale::setup
