#pragma once
// A font's file bytes as the system's font mapper finds them for a face name.

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvale::win {

struct SystemFont {
    std::string bytes;  // the whole TrueType or OpenType file
    std::string face;   // the face the mapper chose: the one asked for, or its substitute
};

// On Windows the face itself; under Wine the face when Wine has it, else the font it substitutes. A font in
// a collection (.ttc) is refused: the bytes would not stand alone.
core::Result<SystemFont> system_font(std::wstring_view face_name);

}  // namespace korvale::win
