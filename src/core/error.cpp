/*
 * Joins the links of an error chain, adding the separator only once there is text before it.
 */
#include "core/error.h"

namespace korvale::core {

std::string Error::text() const {
    std::string out;
    for (const auto& link : chain_) {
        if (!out.empty()) out += ": ";
        out += link;
    }
    return out;
}

}  // namespace korvale::core
