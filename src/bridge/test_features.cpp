/*
 * Splits a comma-separated list into feature names, checking each against account::KNOWN_FEATURES
 * and dropping repeats.
 */
#include "bridge/test_features.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "account/account.hpp"

namespace qm::bridge {

std::expected<std::vector<std::string>, std::string> features_from_list(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const auto comma = list.find(',');
    // Without a comma the count is npos, which takes the whole rest. "lighting," fails, since an
    // empty name is left after the comma, and so does an empty list.
    const std::string_view name = list.substr(0, comma);
    if (name.empty()) return std::unexpected(std::string("empty feature name"));
    if (std::find(std::begin(account::KNOWN_FEATURES), std::end(account::KNOWN_FEATURES), name) ==
        std::end(account::KNOWN_FEATURES))
      return std::unexpected(fmt::format("unknown feature {}", name));
    if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace qm::bridge
