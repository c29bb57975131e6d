/*
 * Turns a JSON object into endpoint overrides: each key is looked up in endpoints::FIELDS, its
 * value is checked as a base URL and then written through the member pointer into a default
 * Endpoints. The first unknown name or bad value ends the call with a reason, so no partly changed
 * set gets out.
 */
#include "bridge/test_endpoints.hpp"

#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include "core/json.hpp"

namespace qm::bridge {

namespace {

std::expected<std::string, std::string> checked_base(const std::string& name, const Json& value) {
  if (!value.is_string()) return std::unexpected(fmt::format("{}: not a string", name));
  std::string text = value.get<std::string>();
  while (!text.empty() && text.back() == '/') text.pop_back();
  auto url = boost::urls::parse_absolute_uri(text);
  if (!url || !url->has_authority() || url->host().empty() || url->has_query() || url->has_fragment() ||
      url->has_userinfo())
    return std::unexpected(fmt::format("{}: not a base URL: {}", name, text));
  const auto scheme = url->scheme();
  const auto host = url->host();
  const bool loopback = host == "127.0.0.1" || host == "localhost";
  if (scheme != "https" && !(scheme == "http" && loopback))
    return std::unexpected(fmt::format("{}: only https or http on 127.0.0.1: {}", name, text));
  return text;
}

}  // namespace

std::expected<endpoints::Endpoints, std::string> endpoints_from_json(std::string_view json) {
  auto doc = parse_json(json);
  if (!doc || !doc->is_object()) return std::unexpected(std::string("not a JSON object"));
  endpoints::Endpoints e;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    std::string* target = nullptr;
    for (const auto& f : endpoints::FIELDS)
      if (it.key() == f.name) target = &(e.*f.member);
    if (!target) return std::unexpected(fmt::format("unknown endpoint {}", it.key()));
    auto base = checked_base(it.key(), *it);
    if (!base) return std::unexpected(base.error());
    *target = std::move(*base);
  }
  return e;
}

}  // namespace qm::bridge
