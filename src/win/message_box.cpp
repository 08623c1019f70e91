#include "win/message_box.h"

#include <windows.h>

#include "win/text.h"

namespace korvale::win {

void show_error_box(std::string_view text, std::string_view caption) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace korvale::win
