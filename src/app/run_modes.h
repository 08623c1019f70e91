#pragma once
// The process entry: run-mode choice and the single-instance rules.

#include <string>
#include <vector>

namespace korvale::app {

// Runs the process for its arguments (program name dropped); returns the exit code.
int run_entry(const std::vector<std::string>& args);

}  // namespace korvale::app
