#include "core/response_head.h"

#include <fmt/format.h>

namespace korvale::core {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A token character of a header name; anything else (blanks, controls, separators) makes the line no header.
bool is_name_character(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// "HTTP/x.y 200 ..." gives 200; a line without three digits after the first blank gives 0.
int status_code(std::string_view line) {
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    const std::string_view rest = line.substr(blank + 1);
    if (rest.size() < 3) return 0;
    // Digits only: a number parser would also take a sign, as in "-12".
    int code = 0;
    for (const char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

}  // namespace

Result<void> ResponseHead::add_line(std::string_view raw) {
    if (raw.size() > max_line_bytes) {
        return fail(fmt::format("response header line longer than {} bytes", max_line_bytes));
    }
    std::string_view line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.starts_with("HTTP/")) {
        headers_.clear();
        head_bytes_ = raw.size();
        status_ = status_code(line);
        complete_ = false;
        return {};
    }
    head_bytes_ += raw.size();
    if (head_bytes_ > max_head_bytes) {
        return fail(fmt::format("response head larger than {} bytes", max_head_bytes));
    }
    if (line.empty()) {
        complete_ = true;
        return {};
    }
    if (is_blank(line.front())) {
        // An obsolete folded line continues the header before it; one of blanks only adds nothing.
        const std::string_view more = trim_blanks(line);
        if (!more.empty() && !headers_.empty()) {
            std::string& value = headers_.back().second;
            if (!value.empty()) value += ' ';
            value += more;
        }
        return {};
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
        if (!is_name_character(c)) return {};
    }
    headers_.emplace_back(std::string(name), std::string(trim_blanks(line.substr(colon + 1))));
    return {};
}

}  // namespace korvale::core
