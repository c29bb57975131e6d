/*
 * Decodes one field at a time: next_field reads a key with read_varint, then the value its wire
 * type calls for, moving the caller's position past both.
 */
#include "battlenet/wire.hpp"

namespace qm::battlenet {

std::optional<std::uint64_t> read_varint(Bytes msg, std::size_t& pos) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (pos >= msg.size()) return std::nullopt;
    const std::uint8_t b = msg[pos++];
    // The lowest group comes first: 0xAC 0x02 gives 44 + (2 << 7) = 300.
    v |= static_cast<std::uint64_t>(b & 0x7Fu) << (7 * i);  // bits past the 64th fall off
    if ((b & 0x80u) == 0) return v;
  }
  return std::nullopt;
}

std::optional<Field> next_field(Bytes msg, std::size_t& pos) {
  if (pos >= msg.size()) return std::nullopt;
  auto key = read_varint(msg, pos);
  if (!key) return std::nullopt;
  Field f;
  // A key of 18 (0x12) is wire type 2, field number 2.
  f.wire_type = static_cast<std::uint8_t>(*key & 7u);
  f.number = *key >> 3;
  switch (f.wire_type) {
    case 0: {
      auto v = read_varint(msg, pos);
      if (!v) return std::nullopt;
      f.varint = *v;
      return f;
    }
    case 2: {
      auto len = read_varint(msg, pos);
      // The position never passes the size, so the subtraction cannot wrap, whereas adding a huge
      // length to the position could.
      if (!len || *len > msg.size() - pos) return std::nullopt;
      f.bytes = msg.subspan(pos, static_cast<std::size_t>(*len));
      pos += static_cast<std::size_t>(*len);
      return f;
    }
    case 1:
    case 5: {
      const std::size_t n = f.wire_type == 1 ? 8 : 4;
      if (n > msg.size() - pos) return std::nullopt;
      pos += n;
      return f;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qm::battlenet
