#pragma once
// Frames of Discord's local IPC: a little-endian opcode and payload length, then the payload.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvale::core {

enum class DiscordOpcode : std::uint32_t { Handshake = 0, Command = 1, Close = 2 };

inline constexpr std::size_t discord_header_size = 8;

struct DiscordFrameHeader {
    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
};

std::string encode_discord_frame(DiscordOpcode opcode, std::string_view payload);
// Reads the first 8 bytes; the caller passes at least that many.
DiscordFrameHeader decode_discord_header(std::string_view header);
// A handshake reply is accepted when its payload is UTF-8 and one JSON document; its content is not read.
bool is_discord_reply_payload(std::string_view payload);

}  // namespace korvale::core
