#pragma once
// The link the Windows shell hands over, read from the whole command line.

#include <optional>
#include <string>
#include <string_view>

namespace korvale::core {

// The shell starts the launcher for a link with the registered command "P" "%1", the link put between the
// quotes as it is. A link holding a double quote of its own ends that quoting early, and the rest of it would
// be split into more arguments: options or a place file of the web page's choosing. When the arguments begin
// with a quoted launch URI, the line ends with the shell's closing quote, and splitting gives more than that
// one argument, everything between those two quotes is the link. Otherwise nothing: split as usual.
std::optional<std::string> shell_link(std::u16string_view line);

}  // namespace korvale::core
