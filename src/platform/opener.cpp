/*
 * Hands a URI to the desktop's default handler for it through GIO, refusing text that is empty,
 * holds a NUL or has no scheme.
 */
#include "platform/opener.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace qm::platform {

namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

}  // namespace

std::expected<void, std::string> open_url(std::string_view uri) {
  const std::string text(uri);
  if (text.empty() || text.find('\0') != std::string::npos) return std::unexpected(std::string("not a URI"));
  // Without a scheme GIO would have nothing to choose a handler by.
  std::unique_ptr<gchar, GFree> scheme(g_uri_parse_scheme(text.c_str()));
  if (!scheme) return std::unexpected(std::string("not a URI"));
  GError* raw = nullptr;
  // Success means that a handler was launched, not that it could open the URI. `raw` is set only
  // on failure.
  if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) return {};
  std::unique_ptr<GError, ErrorFree> err(raw);
  return std::unexpected(
      fmt::format("no handler started for {}: {}", scheme.get(), err && err->message ? err->message : "unknown error"));
}

}  // namespace qm::platform
