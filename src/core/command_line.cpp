/*
 * Splits a Windows command line into arguments and builds one from arguments. The program name
 * comes first and has simpler quoting rules than the rest, so both directions treat it apart.
 * Quoting doubles backslashes just where splitting halves them, so a built line splits back into
 * the arguments it was made of.
 */
#include "core/command_line.h"

#include <cstddef>

#include "core/utf.h"

namespace korvale::core {

namespace {

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

}  // namespace

std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> args;
    if (line.empty()) return args;

    std::size_t pos = 0;
    const std::size_t end = line.size();

    // The program name knows no escapes: quotes only toggle, backslashes are literal.
    std::u16string program;
    bool quoted = false;
    for (; pos < end && (quoted || !is_blank(line[pos])); ++pos) {
        if (line[pos] == u'"')
            quoted = !quoted;
        else
            program += line[pos];
    }
    // Pushed even when empty, as for a line that starts with a blank, so the real arguments start
    // at index 1.
    args.push_back(std::move(program));

    while (true) {
        while (pos < end && is_blank(line[pos])) ++pos;
        if (pos >= end) break;

        std::u16string arg;
        quoted = false;
        while (pos < end) {
            const char16_t c = line[pos];
            if (!quoted && is_blank(c)) break;
            if (c == u'\\') {
                std::size_t run = 0;
                while (pos < end && line[pos] == u'\\') ++run, ++pos;
                if (pos < end && line[pos] == u'"') {
                    // Backslashes are special only before a quote. Three and a quote give one
                    // backslash and a literal quote; two and a quote give one backslash, and the
                    // quote opens or closes.
                    arg.append(run / 2, u'\\');
                    if (run % 2 == 1) {
                        arg += u'"';
                        ++pos;
                    }
                    // An even run leaves the quote to be read as a quote below.
                } else {
                    arg.append(run, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                if (!quoted) {
                    quoted = true;
                    ++pos;
                } else if (pos + 1 < end && line[pos + 1] == u'"') {
                    // A doubled quote inside quotes is one literal quote and the quoting goes on:
                    // "a""b" reads as a"b.
                    arg += u'"';
                    pos += 2;
                } else {
                    quoted = false;
                    ++pos;
                }
                continue;
            }
            arg += c;
            ++pos;
        }
        // Only a started argument gets here, so an empty one came from quotes and counts.
        args.push_back(std::move(arg));
    }
    return args;
}

std::vector<std::string> program_arguments(std::u16string_view line) {
    std::vector<std::string> out;
    const auto args = split_command_line(line);
    // Index 0 is the program name; an empty line has no arguments at all and yields an empty list.
    for (std::size_t i = 1; i < args.size(); ++i) out.push_back(utf16_to_utf8(args[i]));
    return out;
}

std::u16string quote_command_line_argument(std::u16string_view argument) {
    // An empty argument needs its quotes, or it would vanish between the blanks.
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos)
        return std::u16string(argument);

    std::u16string out = u"\"";
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            // Doubles the backslashes and adds one to escape the quote: a\"b becomes "a\\\"b".
            out.append(2 * backslashes + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote must be doubled or they would escape it.
    out.append(2 * backslashes, u'\\');
    out += u'"';
    return out;
}

// The name is quoted in every case, so blanks in it do no harm, but a quote in it has no escape
// and fails. An empty list gives an empty line.
Result<std::u16string> build_command_line(std::span<const std::u16string> args) {
    std::u16string line;
    if (args.empty()) return line;
    if (args.front().find(u'"') != std::u16string::npos)
        return fail("program name contains a double quote and cannot be put on a command line");
    line = u"\"" + args.front() + u"\"";
    for (const auto& arg : args.subspan(1)) {
        line += u' ';
        line += quote_command_line_argument(arg);
    }
    return line;
}

}  // namespace korvale::core
