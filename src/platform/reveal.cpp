/*
 * Shows a path in the desktop's file manager over D-Bus, or hands a path or URI to its default
 * handler through GIO. Paths first become file URIs in file_uri, and failures come back as text
 * that names the step.
 */
#include "platform/reveal.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

namespace qm::platform {

namespace fs = std::filesystem;

namespace {

// How long the file manager may take to answer (it may be started for the call).
constexpr int SHOW_ITEMS_TIMEOUT_MS = 5000;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the error and frees it on return; a null one gives "unknown error".
std::string take_message(GError* e, std::string_view what) {
  ErrorPtr owned(e);
  return fmt::format("{}: {}", what, owned && owned->message ? owned->message : "unknown error");
}

std::expected<std::string, std::string> file_uri(const fs::path& path) {
  // The C string passed on would end at the NUL and name another path.
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string("not a path"));
  GError* err = nullptr;
  // GLib refuses relative paths, so the path is first resolved against the working directory. It
  // also percent-escapes: "/tmp/a b" ends in "a%20b".
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(fs::absolute(path).c_str(), nullptr, &err));
  if (!uri) return std::unexpected(take_message(err, "cannot form a file URI"));
  return std::string(uri.get());
}

}  // namespace

std::expected<void, std::string> show_items(const fs::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  GError* err = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
  if (!bus) return std::unexpected(take_message(err, "no session bus"));
  // Needs no clearing of its own: g_variant_new takes over its content for the "as" in "(ass)",
  // and the call then consumes the floating tuple.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri->c_str());
  // The session bus can start a file manager that is not running, since auto-start is left on. No
  // reply type is asked for; an answer without an error is enough.
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                SHOW_ITEMS_TIMEOUT_MS, nullptr, &err);
  if (!reply) return std::unexpected(take_message(err, "file manager"));
  g_variant_unref(reply);
  return {};
}

std::expected<void, std::string> open_uri_default(std::string_view uri) {
  if (uri.find('\0') != std::string_view::npos) return std::unexpected(std::string("not a URI"));
  const std::string text(uri);
  GError* err = nullptr;
  // TRUE says that a handler was launched, not that it could show the target.
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &err))
    return std::unexpected(take_message(err, "default handler"));
  return {};
}

std::expected<void, std::string> open_default(const fs::path& path) {
  auto uri = file_uri(path);
  if (!uri) return std::unexpected(uri.error());
  return open_uri_default(*uri);
}

std::expected<void, std::string> reveal(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(std::string("not a path"));
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (!ec && fs::is_directory(st)) {
    auto shown = show_items(path);
    if (shown) return {};
    auto opened = open_default(path);
    if (opened) return {};
    // Both ways failed, so the text carries both reasons, the file manager's first.
    return std::unexpected(fmt::format("{}; {}", shown.error(), opened.error()));
  }
  return open_default(path);
}

}  // namespace qm::platform
