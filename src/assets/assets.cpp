/*
 * Answers page requests from a compressed table built into the program. serve turns the path into
 * a key, find reaches its slot through the perfect hash, decode unpacks the bytes and content_type
 * labels them. The table is constant, and decoding writes to a buffer of its own.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include "assets/phf.hpp"
#include "assets/table.hpp"

namespace qm::assets {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// substr clamps the count, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::span<const Entry> entries() { return generated::slots; }

const Entry* find(std::string_view key) {
  const auto n = static_cast<std::uint32_t>(generated::slots.size());
  // Both sizes are divisors below, so an empty table must leave before the modulo.
  if (n == 0 || generated::displacements.empty()) return nullptr;
  const auto h = phf::hash(generated::hash_key, key);
  const auto& d = generated::displacements[h.g % generated::displacements.size()];
  // With f1 = 7, f2 = 3, d1 = 2, d2 = 1 and n = 10, the slot is (7 + 6 + 1) mod 10 = 4.
  const Entry& e = generated::slots[phf::slot(h, d.d1, d.d2, n)];
  // An unknown key also hashes to some slot, so the full comparison decides between hit and miss.
  return e.key == key ? &e : nullptr;
}

std::span<const std::string_view> script_hashes() { return generated::script_hashes; }

std::optional<std::string> decode(const Entry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded = entry.size;
  // One extra byte of room would hide a stream longer than recorded; the
  // decoder reports such a stream as needing more output and fails.
  const auto r = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                         reinterpret_cast<std::uint8_t*>(out.data()));
  // decoded goes in as the room available and comes back as the bytes written, which exposes a
  // stream shorter than recorded.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) return std::nullopt;
  return out;
}

std::string_view content_type(std::string_view key, std::string_view bytes) {
  if (starts_with(bytes, "wOFF") || starts_with(bytes, "wOF2")) return "application/font-woff";
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length, so they are skipped.
  if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".svg")) return "image/svg+xml";
  if (ends_with(key, ".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<Asset> serve(std::string_view path) {
  while (starts_with(path, "/")) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  std::string key;
  key.reserve(path.size() + 1);
  // "assets/a.js" and "//assets/a.js" both become "/assets/a.js".
  key.push_back('/');
  key.append(path);
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  auto bytes = decode(*e);
  if (!bytes) return std::nullopt;
  const auto type = content_type(e->key, *bytes);
  return Asset{std::move(*bytes), type};
}

}  // namespace qm::assets
