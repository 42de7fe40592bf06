#pragma once
// The list ping's bytes: VarInts, the request, and the reading of the status reply.
// Pure functions over buffers, so the network code and the fuzz target share them exactly.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace talven::status {

using Bytes = std::vector<std::uint8_t>;

// The largest reply packet we accept; also the largest buffer a server can make us allocate.
inline constexpr std::uint32_t max_packet_length = 1'048'576;

// Player counts from a status reply: players online and player slots.
struct PlayerCounts {
  std::uint64_t online = 0;
  std::uint64_t max = 0;
  friend bool operator==(const PlayerCounts&, const PlayerCounts&) = default;
};

// Appends the VarInt form of `value`: 7 bits per byte, low group first, bit 7 = more follows.
void write_varint(Bytes& out, std::uint32_t value);

// Accumulates one VarInt a byte at a time; shared by the stream reader and the buffer decoder.
class VarIntReader {
 public:
  enum class Step { more, done, too_long };
  Step push(std::uint8_t byte);
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 0;
  unsigned shift_ = 0;
};

// Decodes one VarInt from `in` starting at `pos` and advances `pos` past it. Fails when the
// buffer ends inside it or its fifth byte still has bit 7 set.
Result<std::uint32_t> decode_varint(std::span<const std::uint8_t> in, std::size_t& pos);

// Handshake (protocol version -1, next state status) followed by the status request, in one buffer.
Bytes build_status_request(std::string_view host, std::uint16_t port);

// Fails when an announced packet length is above max_packet_length.
Status check_packet_length(std::uint32_t length);

// Reads the counts from a whole packet body: packet id (skipped), JSON length, JSON text.
Result<PlayerCounts> parse_status_body(std::span<const std::uint8_t> body);

// Reads `players` -> `online` and `players` -> `max` from one JSON text. Only white space may
// follow the value; both members must be plain non-negative integers that fit in 64 bits.
Result<PlayerCounts> parse_status_json(std::span<const std::uint8_t> text);

// The whole reply as it arrives on the stream: packet length, then the body. Bytes after the
// announced body are not looked at. This is the network reader's logic without the network.
Result<PlayerCounts> parse_status_reply(std::span<const std::uint8_t> stream);

}  // namespace talven::status
