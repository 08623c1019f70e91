#pragma once
// Removing the install: the shell registration of this install's launcher copy, the installed apps entry and
// the install root. The outside client's own folders (LOCALAPPDATA\Vantor) are the client's and stay.

#include <span>
#include <string>

namespace korvale::setup {

// The uninstall (--uninstall): refuses while anything of the install runs, asks first unless quiet, then
// removes; the install root goes from a copy in the temporary folder when this program runs from it.
// Returns the exit code: 0 when every step did its part, 1 on a refusal, a "No" or a failed step.
int run_uninstall(bool quiet);

// The copy in the temporary folder (--finish-uninstall <handle> [--quiet]): waits for the uninstall that
// started it to end, removes what is left of the install root; the system deletes the copy when it ends.
// Returns 0 when the install root is gone.
int run_uninstall_finisher(std::span<const std::string> args);

}  // namespace korvale::setup
