// The media sessions as MPRIS players on the D-Bus session bus.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "core/ascii.hpp"
#include "platform/media_session.hpp"

namespace qm::platform {

namespace {

// The final dot belongs to the match: "org.mpris.MediaPlayer2.vlc" is taken as a player, a bare
// "org.mpris.MediaPlayer2" is not.
constexpr const char* MPRIS_PREFIX = "org.mpris.MediaPlayer2.";
constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player";
// GIO takes its timeout as a plain int of milliseconds, so CALL_TIMEOUT has to be counted in
// milliseconds for its bare count to be right.
constexpr int CALL_MS = static_cast<int>(MprisMediaSessions::CALL_TIMEOUT.count());

// The deleters here need no null check, because unique_ptr calls its deleter just for a pointer
// that is not null.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
struct ContextUnref {
  void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
struct CharsFree {
  void operator()(gchar* c) const { g_free(c); }
};
using CharsPtr = std::unique_ptr<gchar, CharsFree>;

// Takes ownership of the error: its message is copied before it is freed, so the caller must not
// touch it afterwards. A null error or a null message gives the fallback.
std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// One call with the bounded wait; the reply's tuple, or the bus's text.
std::expected<VariantPtr, std::string> call(GDBusConnection* conn, const char* destination, const char* path,
                                            const char* interface, const char* method, GVariant* parameters,
                                            const GVariantType* reply_type) {
  GError* error = nullptr;
  // A floating `parameters` is consumed by the call. A reply of another type than `reply_type`
  // fails here, so callers may take child 0 without checking. Without auto-start, asking a player
  // that has just quit cannot launch it again.
  GVariant* reply = g_dbus_connection_call_sync(conn, destination, path, interface, method, parameters, reply_type,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, nullptr, &error);
  if (!reply) return std::unexpected(take_error(error, "the call failed"));
  return VariantPtr(reply);
}

// A text member of a vardict; empty when absent or of another type.
std::string text_of(GVariant* dict, const char* key) {
  // The lookup gives null both for a missing key and for a value of another type, so one test
  // covers both.
  VariantPtr v(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_STRING));
  if (!v) return {};
  return g_variant_get_string(v.get(), nullptr);
}

// A missing flag or one of another type counts as false, so a capability the player does not state
// is not offered.
bool flag_of(GVariant* dict, const char* key) {
  VariantPtr v(g_variant_lookup_value(dict, key, G_VARIANT_TYPE_BOOLEAN));
  return v && g_variant_get_boolean(v.get());
}

// "xesam:artist" is a list of names; some players send one text instead.
std::string artists_of(GVariant* metadata) {
  VariantPtr list(g_variant_lookup_value(metadata, "xesam:artist", G_VARIANT_TYPE_STRING_ARRAY));
  // Also reached when the key is absent; text_of then gives an empty text.
  if (!list) return text_of(metadata, "xesam:artist");
  std::string out;
  gsize n = 0;
  // Just the array is allocated; the names in it belong to `list`. Hence g_free rather than
  // g_strfreev below, and `list` has to live until the loop is done. Two names "A" and "B" become
  // "A, B".
  const gchar** names = g_variant_get_strv(list.get(), &n);
  for (gsize i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  g_free(names);
  return out;
}

// One player, known by its bus name. Nothing is cached: each query is a new blocking round trip on
// the manager's connection, so properties() and playback() may describe different moments, and
// either fails once the player has left the bus.
class MprisSession final : public MediaSession {
 public:
  MprisSession(GDBusConnection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  const std::string& app_id() const override { return name_; }

  std::expected<MediaProperties, std::string> properties() override {
    auto reply = call(conn_, name_.c_str(), MPRIS_PATH, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", PLAYER_INTERFACE, "Metadata"), G_VARIANT_TYPE("(v)"));
    if (!reply) return std::unexpected(reply.error());
    // The reply is a tuple holding a variant that holds the metadata, so two layers come off. Each
    // getter returns a new reference, which its VariantPtr releases.
    VariantPtr boxed(g_variant_get_child_value(reply->get(), 0));
    VariantPtr metadata(g_variant_get_variant(boxed.get()));
    // The type "(v)" only promised some variant; the dictionary lookups below need a vardict.
    if (!g_variant_is_of_type(metadata.get(), G_VARIANT_TYPE_VARDICT))
      return std::unexpected(std::string("the metadata is not a dictionary"));
    MediaProperties p;
    p.title = text_of(metadata.get(), "xesam:title");
    p.artist = artists_of(metadata.get());
    p.album = text_of(metadata.get(), "xesam:album");
    const std::string art = text_of(metadata.get(), "mpris:artUrl");
    // The thumbnail also stays unset when thumbnail_from_art_url refuses the URL.
    if (!art.empty()) p.thumbnail = thumbnail_from_art_url(art);
    return p;
  }

  std::expected<MediaPlayback, std::string> playback() override {
    // One GetAll instead of several Gets, so the status and the flags come from the same reply.
    auto reply = call(conn_, name_.c_str(), MPRIS_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                      g_variant_new("(s)", PLAYER_INTERFACE), G_VARIANT_TYPE("(a{sv})"));
    if (!reply) return std::unexpected(reply.error());
    VariantPtr all(g_variant_get_child_value(reply->get(), 0));
    MediaPlayback p;
    const std::string status = text_of(all.get(), "PlaybackStatus");
    // A missing status reads as an empty text and so ends as Other, not as an error.
    p.status = status == "Playing"   ? PlaybackStatus::Playing
               : status == "Paused"  ? PlaybackStatus::Paused
               : status == "Stopped" ? PlaybackStatus::Stopped
                                     : PlaybackStatus::Other;
    // Without CanControl nothing may be asked of the player.
    if (flag_of(all.get(), "CanControl")) {
      // The two share one control, so either is enough: CanPlay false with CanPause true still
      // gives true.
      p.can_play_pause = flag_of(all.get(), "CanPlay") || flag_of(all.get(), "CanPause");
      p.can_next = flag_of(all.get(), "CanGoNext");
      p.can_previous = flag_of(all.get(), "CanGoPrevious");
    }
    return p;
  }

  std::expected<void, std::string> control(MediaControl control) override {
    // Whatever is neither PlayPause nor Next becomes "Previous", so a new MediaControl value needs
    // its own branch here.
    const char* method = control == MediaControl::PlayPause ? "PlayPause"
                         : control == MediaControl::Next    ? "Next"
                                                            : "Previous";
    // With no reply type given, a reply of whatever shape counts as success. The can_ flags from
    // playback() are not consulted here.
    auto reply = call(conn_, name_.c_str(), MPRIS_PATH, PLAYER_INTERFACE, method, nullptr, nullptr);
    if (!reply) return std::unexpected(reply.error());
    return {};
  }

 private:
  GDBusConnection* conn_;  // the manager's, which outlives its sessions' use
  std::string name_;
};

// Owns the private connection and the context its events are posted to. No main loop runs on that
// context, so pending events wait until drain() is called. Sessions borrow the connection and must
// not be used once the manager is gone.
class MprisManager final : public MediaSessionManager {
 public:
  MprisManager(ContextPtr context, ConnectionPtr conn) : context_(std::move(context)), conn_(std::move(conn)) {}
  ~MprisManager() override {
    // The order matters: closing and releasing the connection may post work to the context, and
    // drain() must run it while the context still exists.
    if (conn_) g_dbus_connection_close_sync(conn_.get(), nullptr, nullptr);
    conn_.reset();
    drain();
  }

  std::expected<std::vector<std::unique_ptr<MediaSession>>, std::string> sessions() override {
    drain();
    auto reply = call(conn_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "ListNames", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return std::unexpected(reply.error());
    VariantPtr names(g_variant_get_child_value(reply->get(), 0));
    std::vector<std::unique_ptr<MediaSession>> out;
    gsize n = 0;
    // The strings belong to `names`; each session copies its own into a std::string before the
    // array is freed.
    const gchar** list = g_variant_get_strv(names.get(), &n);
    for (gsize i = 0; i < n; ++i) {
      if (std::string_view(list[i]).starts_with(MPRIS_PREFIX))
        out.push_back(std::make_unique<MprisSession>(conn_.get(), list[i]));
    }
    g_free(list);
    return out;
  }

 private:
  // What the connection posted to its context (its closing) is handled here.
  void drain() {
    // FALSE means do not block: the loop ends as soon as nothing is ready to run.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
  }
  ContextPtr context_;
  ConnectionPtr conn_;
};

// Connecting, bounded like a call: the asynchronous connect on a context of
// this thread, cancelled when the time is up.
struct Connect {
  GDBusConnection* conn = nullptr;
  GError* error = nullptr;
  // Ends the waiting loop; set on success and on failure alike, so `conn` tells which it was.
  bool done = false;
};

}  // namespace

// The address comes from the first source that has one: address_, then DBUS_SESSION_BUS_ADDRESS,
// then the socket in XDG_RUNTIME_DIR. With that folder at /run/user/1000 the result is
// "unix:path=/run/user/1000/bus". Empty variables count as unset.
std::expected<std::unique_ptr<MediaSessionManager>, std::string> MprisMediaSessions::request_manager() {
  std::string address;
  if (address_) {
    address = *address_;
  } else if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    address = env;
  } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run &&
             std::filesystem::exists(std::filesystem::path(run) / "bus")) {
    // The login's bus where systemd's user manager keeps it. GIO would also
    // try to autolaunch a bus of its own for the X display; a program that
    // only reads players has no use for a bus nobody else is on.
    address = "unix:path=" + (std::filesystem::path(run) / "bus").string();
  } else {
    return std::unexpected(std::string("no session bus"));
  }

  ContextPtr context(g_main_context_new());
  // GIO delivers an asynchronous result to the context that was the thread's default when the
  // operation began. Without this push the callback would go elsewhere and the loop below would
  // wait in vain.
  g_main_context_push_thread_default(context.get());
  GCancellable* cancel = g_cancellable_new();
  Connect result;
  g_dbus_connection_new_for_address(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Connect*>(data);
        r->conn = g_dbus_connection_new_for_address_finish(res, &r->error);
        r->done = true;
      },
      &result);
  // The timer does not end the wait itself. It cancels the connect, whose callback then runs with
  // an error and sets `done`. The loop is thus left only after the callback has run, and nothing
  // writes to `result` on this stack later.
  GSource* timer = g_timeout_source_new(static_cast<guint>(CALL_TIMEOUT.count()));
  g_source_set_callback(
      timer,
      [](gpointer c) -> gboolean {
        g_cancellable_cancel(static_cast<GCancellable*>(c));
        return G_SOURCE_REMOVE;
      },
      cancel, nullptr);
  g_source_attach(timer, context.get());
  while (!result.done) g_main_context_iteration(context.get(), TRUE);
  // Destroyed before `cancel` is released, because the timer holds a bare pointer to it.
  g_source_destroy(timer);
  g_source_unref(timer);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(context.get());

  // After a time-out this carries GIO's text for a cancelled operation.
  if (!result.conn) return std::unexpected(take_error(result.error, "cannot connect to the session bus"));
  ConnectionPtr conn(result.conn);
  // A lost bus must not end the process (GIO's default for the shared
  // session connection); this one is private, but say so anyway.
  g_dbus_connection_set_exit_on_close(conn.get(), FALSE);
  return std::make_unique<MprisManager>(std::move(context), std::move(conn));
}

// Gives https URLs through unchanged and turns local file URLs into plain paths; other schemes
// give nothing. A file URL for /tmp/a%20b.png becomes the path "/tmp/a b.png".
std::optional<MediaThumbnail> thumbnail_from_art_url(std::string_view url) {
  if (ascii::starts_with(url, "https://"))
    return MediaThumbnail{MediaThumbnail::Kind::Https, std::string(url)};
  if (!ascii::starts_with(url, "file://")) return std::nullopt;
  // GLib reads a C string and would stop at the NUL, so another path than the one given would be
  // accepted.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string uri(url);
  gchar* host = nullptr;
  CharsPtr path(g_filename_from_uri(uri.c_str(), &host, nullptr));
  // `host` is filled by the call above, so its owner can only be made now; it frees the text on
  // each return below.
  CharsPtr host_owner(host);
  if (!path) return std::nullopt;
  // Another host names a file on another machine, which a local path cannot stand for.
  if (host && std::string_view(host) != "localhost") return std::nullopt;
  std::string p = path.get();
  if (p.empty() || p.front() != '/') return std::nullopt;
  return MediaThumbnail{MediaThumbnail::Kind::File, std::move(p)};
}

}  // namespace qm::platform
