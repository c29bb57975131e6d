/*
 * Turns a computer name into a DNS label of ASCII letters, digits and inner dashes, or the
 * fallback label if nothing usable remains.
 */
#include "remote/host_label.hpp"

#include "core/utf8.hpp"
#include "steam_local/text.hpp"

namespace qm::remote {

namespace {
// RFC 1035: a label holds at most 63 bytes.
constexpr std::size_t MAX_LABEL_BYTES = 63;

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string_view strip_dashes(std::string_view s) {
  while (!s.empty() && s.front() == '-') s.remove_prefix(1);
  while (!s.empty() && s.back() == '-') s.remove_suffix(1);
  return s;
}
}  // namespace

std::string host_label(std::string_view computer_name) {
  const std::string lower = steam_local::text::to_lower(computer_name);
  std::string mapped;
  mapped.reserve(lower.size());
  for (std::string_view rest = lower; !rest.empty();) {
    const utf8::Decoded d = utf8::decode(rest);
    rest.remove_prefix(d.len);
    // One code point gives one character, however many bytes it had: "Müller PC" becomes
    // "m-ller-pc".
    mapped.push_back(d.ok && ascii_alnum(d.cp) ? static_cast<char>(d.cp) : '-');
  }
  std::string_view label = strip_dashes(mapped);
  // Stripping first keeps leading dashes from using up the 63 bytes; the cut can expose a new
  // trailing dash, hence the second strip.
  if (label.size() > MAX_LABEL_BYTES) label = strip_dashes(label.substr(0, MAX_LABEL_BYTES));
  if (label.empty()) return std::string(FALLBACK_HOST_LABEL);
  return std::string(label);
}

}  // namespace qm::remote
