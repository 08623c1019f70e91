#pragma once

#include <string>
#include <vector>

namespace korvale::win {

// This process's arguments without the program name, split from its own command line and converted to UTF-8.
std::vector<std::string> process_arguments();

}  // namespace korvale::win
