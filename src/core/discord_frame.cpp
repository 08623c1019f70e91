/*
 * Builds and reads the frames exchanged with Discord and checks reply payloads. Encoding and
 * decoding go byte by byte through one pair of helpers, so the result does not depend on the
 * machine's byte order.
 */
#include "core/discord_frame.h"

#include <nlohmann/json.hpp>

#include "core/utf.h"

namespace korvale::core {
namespace {

void append_u32(std::string& out, std::uint32_t value) {
    // Lowest byte first: 258 becomes 02 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t read_u32(std::string_view bytes) {
    std::uint32_t value = 0;
    // Goes from the highest byte down, undoing append_u32. The cast to an unsigned byte keeps
    // values from 0x80 up from spreading their sign over the bits above.
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

std::string encode_discord_frame(DiscordOpcode opcode, std::string_view payload) {
    std::string frame;
    frame.reserve(discord_header_size + payload.size());
    append_u32(frame, static_cast<std::uint32_t>(opcode));
    append_u32(frame, static_cast<std::uint32_t>(payload.size()));
    frame.append(payload);
    return frame;
}

DiscordFrameHeader decode_discord_header(std::string_view header) {
    return {read_u32(header.substr(0, 4)), read_u32(header.substr(4, 4))};
}

bool is_discord_reply_payload(std::string_view payload) {
    // accept() never throws and parses without recursion, so deep nesting cannot exhaust the stack.
    return is_valid_utf8(payload) && nlohmann::json::accept(payload);
}

}  // namespace korvale::core
