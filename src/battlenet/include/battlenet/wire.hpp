#pragma once
// A small reader of the protocol-buffer wire format, enough for the agent's
// product database: varints, length-delimited values, and passing over
// fixed-size values. Every length is checked against the enclosing message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qm::battlenet {

using Bytes = std::span<const std::uint8_t>;

// A varint at `pos`: little-endian groups of seven bits, at most ten bytes,
// bits past the 64th dropped. None (pos unspecified) when it runs past the end
// of `msg` or its tenth byte still announces another byte.
std::optional<std::uint64_t> read_varint(Bytes msg, std::size_t& pos);

struct Field {
  std::uint64_t number = 0;    // the key shifted right by three; unbounded
  std::uint8_t wire_type = 0;  // 0 varint, 1 eight bytes, 2 length-delimited, 5 four bytes
  std::uint64_t varint = 0;    // the value for wire type 0
  Bytes bytes;                 // the value for wire type 2 (inside `msg`)
};

// The field at `pos`, advancing past it. None at the end of the message and
// when the field cannot be read (a key or varint that does not decode, a
// length past the end of `msg`, a fixed-size value cut short, wire type 3, 4,
// 6 or 7): either way the reading of `msg` ends there.
std::optional<Field> next_field(Bytes msg, std::size_t& pos);

}  // namespace qm::battlenet
