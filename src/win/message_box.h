#pragma once

#include <string_view>

namespace korvale::win {

// An owner-less error message box with the given text and caption; returns when it is dismissed.
void show_error_box(std::string_view text, std::string_view caption);

}  // namespace korvale::win
