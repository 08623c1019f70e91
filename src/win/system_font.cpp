/*
 * Obtains the raw file bytes of the font that GDI's mapper selects for a face name. A font is
 * created and selected into a memory device context, and the context is then asked for the chosen
 * face and the whole font file. Collections and files with an unexpected signature are refused,
 * with the chosen face named in the error.
 */
#include "win/system_font.h"

#include <windows.h>

#include <fmt/format.h>

#include <array>
#include <memory>
#include <string>
#include <type_traits>

#include "win/system_error.h"
#include "win/text.h"

namespace korvale::win {
namespace {

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

// The font stays selected while it is read and leaves the DC before either is deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    ~Selection() {
        // Puts the earlier object back, since GDI does not delete an object that is still selected
        // into a device context.
        if (previous_ != nullptr && previous_ != HGDI_ERROR) SelectObject(dc_, previous_);
    }
    bool selected() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// GetFontData's table tags are the four characters in file order, read as a little-endian number.
constexpr DWORD table_tag(const char (&name)[5]) {
    // The first character lands in the lowest byte: "ttcf", bytes 74 74 63 66, becomes 0x66637474.
    return static_cast<DWORD>(static_cast<unsigned char>(name[0])) |
           static_cast<DWORD>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(name[3])) << 24;
}

bool is_font_file(std::string_view bytes) {
    using namespace std::string_view_literals;
    // A file shorter than four bytes gives a shorter head and matches none of the signatures. The
    // sv suffix keeps the zero bytes of the first one, which a plain C string would end at.
    const auto head = bytes.substr(0, 4);
    return head == "\x00\x01\x00\x00"sv || head == "true"sv || head == "OTTO"sv;
}

}  // namespace

core::Result<SystemFont> system_font(std::wstring_view face_name) {
    const MemoryDc dc(CreateCompatibleDC(nullptr));
    if (dc.get() == nullptr) return std::unexpected(last_error().context("creating a memory device context"));
    // TrueType or OpenType only: the bytes of a bitmap font are of no use to the window.
    const FontHandle font(CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                      OUT_TT_ONLY_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                      VARIABLE_PITCH | FF_SWISS, std::wstring(face_name).c_str()));
    if (font.get() == nullptr) return std::unexpected(last_error().context("creating the font"));
    // Declared after dc and font, so it is destroyed first and deselects the font while both still
    // exist.
    const Selection selection(dc.get(), font.get());
    if (!selection.selected()) return core::fail("selecting the font");

    std::array<wchar_t, LF_FACESIZE> chosen{};
    const int chosen_length = GetTextFaceW(dc.get(), static_cast<int>(chosen.size()), chosen.data());
    // Cut at the first null, because the count GetTextFaceW returns can include the terminator.
    std::string chosen_face =
        chosen_length > 0 ? narrow(std::wstring_view(chosen.data(), wcsnlen(chosen.data(), chosen.size())))
                          : "";
    // This table can be read only when the font comes from a collection, so success is the refusal
    // here.
    if (GetFontData(dc.get(), table_tag("ttcf"), 0, nullptr, 0) != GDI_ERROR)
        return core::fail(fmt::format("{} is part of a font collection", chosen_face));
    // Table 0 means the whole file, and a null buffer asks only for its size.
    const DWORD size = GetFontData(dc.get(), 0, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0) return core::fail(fmt::format("no font file behind {}", chosen_face));
    std::string bytes(size, '\0');
    if (GetFontData(dc.get(), 0, 0, bytes.data(), size) != size)
        return core::fail(fmt::format("reading the font file of {}", chosen_face));
    if (!is_font_file(bytes))
        return core::fail(fmt::format("the font file of {} is no TrueType file", chosen_face));
    return SystemFont{std::move(bytes), std::move(chosen_face)};
}

}  // namespace korvale::win
