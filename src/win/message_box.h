#pragma once

#include <string_view>

namespace korvale::win {

// An owner-less error message box with the given text and caption; returns when it is dismissed.
void show_error_box(std::string_view text, std::string_view caption);
// The same with the information icon.
void show_info_box(std::string_view text, std::string_view caption);
// An owner-less question with Yes and No, No the default; true only for Yes.
bool ask_yes_no(std::string_view text, std::string_view caption);

}  // namespace korvale::win
