/*
 * Puts a scripted media player on a D-Bus bus, served by a thread of its own. The constructor
 * starts the thread and waits until the bus name is won or refused; run() connects, exports the
 * object, asks for the name and then loops, answering calls through on_call. Setters on the test's
 * thread and on_call on the loop's thread share the track, status and flags under m_. The
 * destructor ends the loop and joins the thread, which does its own cleanup.
 */
#include "support/fake_mpris.hpp"

#include <gio/gio.h>

#include <chrono>
#include <string_view>

namespace qm::test {

using namespace std::chrono_literals;

namespace {

// GDBus takes the exported methods and properties from this XML. The order of the interfaces
// matters, because run() picks one by index.
constexpr const char* INTROSPECTION = R"(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="PlayPause"/><method name="Next"/><method name="Previous"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

}  // namespace

// Property reads and methods come to `on_call` (no property getter is
// registered, so GDBus hands the Properties interface over too), which lets
// a silent player keep every call unanswered.
FakePlayer::FakePlayer(std::string address, std::string name, Track track)
    : address_(std::move(address)), name_(std::move(name)), track_(std::move(track)) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock l(m_);
  // Either outcome ends the wait early. After 10 seconds the constructor returns anyway, and
  // owned() is then false.
  cv_.wait_for(l, 10s, [this] { return owned_ || failed_; });
}

FakePlayer::~FakePlayer() {
  // The quit is queued as a source on the thread's own context instead of being called here:
  // g_main_loop_quit has no effect on a loop that has not started, whereas a queued source waits
  // until the loop runs.
  GSource* s = g_idle_source_new();
  g_source_set_callback(
      s,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_, nullptr);
  g_source_attach(s, ctx_);
  // The context holds its own reference once the source is attached.
  g_source_unref(s);
  thread_.join();
}

bool FakePlayer::owned() {
  std::lock_guard l(m_);
  return owned_;
}
void FakePlayer::set_track(Track t) {
  std::lock_guard l(m_);
  track_ = std::move(t);
}
void FakePlayer::set_status(std::string s) {
  std::lock_guard l(m_);
  status_ = std::move(s);
}
void FakePlayer::set_can_control(bool on) {
  std::lock_guard l(m_);
  can_control_ = on;
}
void FakePlayer::set_silent(bool on) {
  std::lock_guard l(m_);
  silent_ = on;
}
void FakePlayer::on_next(Track t) {
  std::lock_guard l(m_);
  next_ = std::move(t);
}
std::vector<std::string> FakePlayer::calls() {
  std::lock_guard l(m_);
  return calls_;
}

void FakePlayer::run() {
  // The context exists before the constructor waits on anything but the
  // ownership, so the destructor always finds it.
  {
    std::lock_guard l(m_);
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
  }
  // GDBus delivers method calls and name callbacks to the context that is the thread's default at
  // registration. Without this push they would go to the global context, which this thread does
  // not run.
  g_main_context_push_thread_default(ctx_);
  // No error is collected; a failed connection shows only as a null conn_, which the check below
  // turns into mark(false).
  conn_ = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  static const GDBusInterfaceVTable vtable = {&FakePlayer::on_call, nullptr, nullptr, {}};
  guint owner = 0;
  // Index 1 is the Player interface, second in the XML. The object is registered before the name
  // is requested, so a client that sees the name finds the object already there.
  if (conn_ && info &&
      g_dbus_connection_register_object(conn_, "/org/mpris/MediaPlayer2", info->interfaces[1], &vtable, this, nullptr,
                                        nullptr) != 0) {
    owner = g_bus_own_name_on_connection(
        conn_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePlayer*>(self)->mark(true); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePlayer*>(self)->mark(false); }, this,
        nullptr);
  } else {
    // Wakes the constructor at once instead of leaving it to time out.
    mark(false);
  }
  // Runs even after a failed setup, because the destructor's queued quit needs a running loop.
  g_main_loop_run(loop_);
  // Calls kept by silent mode are completed with an error here, which also releases them. No lock
  // is needed: the loop has ended, so on_call can no longer add to the list.
  for (auto* inv : held_) g_dbus_method_invocation_return_dbus_error(inv, "org.example.Gone", "gone");
  held_.clear();
  if (owner) g_bus_unown_name(owner);
  if (info) g_dbus_node_info_unref(info);
  if (conn_) {
    // Sends the queued replies before the reference to the connection is dropped.
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_main_context_pop_thread_default(ctx_);
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void FakePlayer::mark(bool owned) {
  std::lock_guard l(m_);
  (owned ? owned_ : failed_) = true;
  cv_.notify_all();
}

// The caller holds m_. The result is a floating reference that the enclosing variant takes over,
// so callers do not unref it.
GVariant* FakePlayer::metadata_locked() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(track_.title.c_str()));
  GVariantBuilder artists;
  g_variant_builder_init(&artists, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& a : track_.artists) g_variant_builder_add(&artists, "s", a.c_str());
  g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_builder_end(&artists));
  g_variant_builder_add(&b, "{sv}", "xesam:album", g_variant_new_string(track_.album.c_str()));
  // A track without art has no such key at all, rather than an empty one.
  if (!track_.art_url.empty())
    g_variant_builder_add(&b, "{sv}", "mpris:artUrl", g_variant_new_string(track_.art_url.c_str()));
  return g_variant_builder_end(&b);
}

GVariant* FakePlayer::property_locked(const std::string& name) const {
  if (name == "Metadata") return metadata_locked();
  if (name == "PlaybackStatus") return g_variant_new_string(status_.c_str());
  if (name == "CanControl") return g_variant_new_boolean(can_control_);
  return g_variant_new_boolean(TRUE);  // CanGoNext, CanGoPrevious, CanPlay, CanPause
}

void FakePlayer::on_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                         GVariant* params, GDBusMethodInvocation* inv, void* self_ptr) {
  auto* self = static_cast<FakePlayer*>(self_ptr);
  std::lock_guard l(self->m_);
  if (self->silent_) {
    // Kept so that run() can finish it at shutdown. A call held here is not recorded in calls_.
    self->held_.push_back(inv);  // never answered
    return;
  }
  const std::string m = method;
  if (std::string_view(interface) == "org.freedesktop.DBus.Properties") {
    if (m == "Get") {
      const gchar* prop = nullptr;
      // The & forms borrow the strings from params without copying, and the null skips the
      // interface name.
      g_variant_get(params, "(&s&s)", nullptr, &prop);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", self->property_locked(prop)));
      return;
    }
    if (m == "GetAll") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
      for (const char* p : {"Metadata", "PlaybackStatus", "CanGoNext", "CanGoPrevious", "CanPlay", "CanPause",
                            "CanControl"})
        g_variant_builder_add(&b, "{sv}", p, self->property_locked(p));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sv})", &b));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    return;
  }
  // Only the player's own methods get this far, so property reads never show up in calls().
  self->calls_.push_back(m);
  // next_ stays set: with track A playing and B scripted, the first Next switches to B and a
  // second one leaves B in place.
  if (m == "Next" && self->next_) self->track_ = *self->next_;
  g_dbus_method_invocation_return_value(inv, nullptr);
}

}  // namespace qm::test
