#pragma once
// ASCII case for protocol text (header names, schemes, hosts, keys): only
// A-Z change; every other byte, UTF-8 included, stays as it is, whatever the
// process locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace qm::ascii {

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A-Z, a-z or 0-9, whatever the process locale (std::isalnum follows it).
constexpr bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// True when `s` begins with `prefix`, ignoring ASCII case.
constexpr bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// `s` without ASCII spaces, tabs, carriage returns and line feeds at both ends
// (a view into `s`); for protocol and file lines. Text shown to people is
// trimmed of Unicode white space with utf8::trim.
constexpr std::string_view trim(std::string_view s) {
  constexpr std::string_view blank = " \t\r\n";
  while (!s.empty() && blank.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && blank.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

}  // namespace qm::ascii
