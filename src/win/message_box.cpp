/*
 * Converts the texts to wide strings and shows them with MessageBoxW, which blocks the calling
 * thread until the box closes.
 */
#include "win/message_box.h"

#include <windows.h>

#include "win/text.h"

namespace korvale::win {

void show_error_box(std::string_view text, std::string_view caption) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONERROR);
}

void show_info_box(std::string_view text, std::string_view caption) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONINFORMATION);
}

bool ask_yes_no(std::string_view text, std::string_view caption) {
    // Any other result counts as No, also the 0 returned when no box could be shown.
    return MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

}  // namespace korvale::win
