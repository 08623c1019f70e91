#pragma once
// The variables through which the launch hands its values to the watcher; the client never sees them.

#include <string>
#include <vector>

namespace korvale::presence {

inline const std::vector<std::wstring> handed_over_variables = {L"KORVALE_VOICE_TICKET", L"KORVALE_RPC_TOKEN",
                                                                L"KORVALE_MODERN_JOIN_PLACE_ID"};

}  // namespace korvale::presence
