#pragma once
// The head of an HTTP response as it arrives, one line at a time: status lines, header lines, the blank end.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace korvale::core {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class ResponseHead {
public:
    // Beyond these a head is refused rather than kept growing: no answer of the service comes near them.
    static constexpr std::size_t max_line_bytes = 16 * 1024;
    static constexpr std::size_t max_head_bytes = 64 * 1024;

    // Takes one raw line, line end included. A status line starts a new response (an interim one, a
    // redirect or the final one); a blank line ends the head; a header line is kept, a continuation line
    // joins the header before it. Lines that are none of these are ignored. Fails only on the size caps.
    Result<void> add_line(std::string_view raw);

    // The blank line of the latest response has arrived.
    bool complete() const { return complete_; }
    // The status code of the latest response, 0 before a readable status line.
    int status() const { return status_; }
    // The latest response's headers in the order received, names as sent, values trimmed.
    const HeaderList& headers() const { return headers_; }
    HeaderList take_headers() { return std::move(headers_); }

private:
    HeaderList headers_;
    std::size_t head_bytes_ = 0;
    int status_ = 0;
    bool complete_ = false;
};

}  // namespace korvale::core
