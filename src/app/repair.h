#pragma once
// The repair (--repair [--quiet]), which the installed apps entry's Modify button starts: every installed kind
// and year checked file by file, what is damaged or missing fetched again, the shell keys and the entry written
// anew.

namespace korvale::app {

// Refuses while anything of the install runs (`other_launch`: another launch had marked itself before this
// process did). Unless quiet (or headless), the launcher's window shows "Repairing Korvale ..." and the progress
// meanwhile. Ends with one result line, in a box unless quiet; returns the exit code: 0 when every install is
// whole.
int run_repair(bool quiet, bool other_launch);

}  // namespace korvale::app
