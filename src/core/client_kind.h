#pragma once
// The two kinds of outside program the bootstrapper installs and starts.

#include <string_view>

namespace korvale::core {

enum class ClientKind { Player, Studio };

// "Korvale" or "Korvale Studio", as messages name the kind.
constexpr std::string_view display_name(ClientKind kind) {
    return kind == ClientKind::Studio ? "Korvale Studio" : "Korvale";
}

}  // namespace korvale::core
