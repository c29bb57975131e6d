// The libnotify notifier against a notification service of the test's own:
// the test owns org.freedesktop.Notifications on the private session bus
// (scripts/session.sh) and records the calls it receives.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// The interface the fake registers on the bus. GDBus checks incoming calls against these
// signatures, so they have to agree with the format strings in on_call.
constexpr const char* INTROSPECTION = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// The parts of one Notify call that the tests compare, copied out of the message so that they
// outlive it.
struct NotifyCall {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Stays empty when the call carried no "image-path" hint, which differs from an empty path.
  std::optional<std::string> image_path;
};

// The notification service, on a connection and a main loop of its own.
class FakeService {
 public:
  // `body_markup`: whether the service lists the "body-markup" capability.
  explicit FakeService(bool body_markup = true) : body_markup_(body_markup) {
    // Started in the constructor body, when all members are already initialised, because run()
    // uses them from the new thread.
    thread_ = std::thread([this] { run(); });
    std::unique_lock l(m_);
    // Waits until the name is owned or the attempt has failed. The predicate covers a result that
    // arrives before the wait starts. A time-out isn't reported here, so tests assert owned()
    // before they go on.
    cv_.wait_for(l, 10s, [this] { return owned_ || failed_; });
  }
  ~FakeService() {
    if (loop_) {
      // The quit is queued on the service's own context and runs on its thread. Calling it
      // directly could come before the loop has started running and be lost; a queued source waits
      // until the loop gets to it.
      GSource* s = g_idle_source_new();
      g_source_set_callback(
          s,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(s, ctx_);
      // The context keeps its own reference to the attached source, so this one can be dropped.
      g_source_unref(s);
    }
    // run() releases the GLib objects and uses the members to its end, so it has to finish before
    // they are destroyed.
    thread_.join();
  }
  bool owned() {
    std::lock_guard l(m_);
    return owned_;
  }
  std::vector<NotifyCall> calls() {
    std::lock_guard l(m_);
    return calls_;
  }
  // Emits a signal as the service does when the user clicks or closes.
  void emit(const char* name, GVariant* params) {
    // Sent without a destination, so it reaches every subscriber. A floating value from
    // g_variant_new is consumed here, so callers don't free it.
    g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  name, params, nullptr);
    // Pushes the signal out before returning; how the receiver handles it is still asynchronous.
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  void run() {
    ctx_ = g_main_context_new();
    // Registration and name callbacks go to the context that is the thread's default when they are
    // set up. Without this they would go to the global default context, which this thread's loop
    // doesn't serve.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // Opens a new connection instead of the shared one that g_bus_get_sync hands out, so service
    // and notifier talk over the bus as two separate peers. Without a bus address the connection
    // stays null and the failure branch below is taken.
    conn_ = address ? g_dbus_connection_new_for_address_sync(
                          address,
                          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                          nullptr, nullptr, nullptr)
                    : nullptr;
    g_free(address);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeService::on_call, nullptr, nullptr, {}};
    guint owner = 0;
    // The object is registered before the name is claimed, so a client that sees the name already
    // finds the object behind it.
    if (conn_ && info &&
        g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr) != 0) {
      // Both callbacks need the loop, so owned_ or failed_ can be set from here only once
      // g_main_loop_run below is going.
      owner = g_bus_own_name_on_connection(
          conn_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* s = static_cast<FakeService*>(self);
            std::lock_guard l(s->m_);
            s->owned_ = true;
            s->cv_.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* s = static_cast<FakeService*>(self);
            std::lock_guard l(s->m_);
            s->failed_ = true;
            s->cv_.notify_all();
          },
          this, nullptr);
    } else {
      std::lock_guard l(m_);
      failed_ = true;
      cv_.notify_all();
    }
    // Runs after a failed setup too, because the destructor ends this thread by quitting the loop.
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    if (info) g_dbus_node_info_unref(info);
    if (conn_) g_object_unref(conn_);
    g_main_context_pop_thread_default(ctx_);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // Runs on the service thread for each method call. Every branch answers the invocation exactly
  // once; a call left unanswered would keep the client waiting until its time-out.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeService*>(self_ptr);
    const std::string m = method;
    if (m == "GetCapabilities") {
      // The two lists differ only in "body-markup", so a change in the body text can be put down
      // to that capability.
      const gchar* with_markup[] = {"actions", "body", "body-markup", "body-images", nullptr};
      const gchar* plain[] = {"actions", "body", "body-images", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", self->body_markup_ ? with_markup : plain));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "test", "1.0", "1.2"));
    } else if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Notify") {
      NotifyCall c;
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      gint32 timeout;
      GVariantIter* actions;
      GVariant* hints;
      // The "&s" strings are borrowed from the message and stay valid as long as it does. The
      // action iterator and the hints are handed over to this code and are released below.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      c.app_name = app;
      c.app_icon = icon;
      c.summary = summary;
      c.body = body;
      const gchar* a;
      while (g_variant_iter_loop(actions, "&s", &a)) c.actions.emplace_back(a);
      g_variant_iter_free(actions);
      const gchar* image = nullptr;
      // The path is borrowed from the hints, so it is copied into the record before they are
      // released.
      if (g_variant_lookup(hints, "image-path", "&s", &image)) c.image_path = image;
      g_variant_unref(hints);
      {
        // The test thread reads the list through calls(), hence the lock. The call is stored
        // before the reply goes out, so once show() has its answer the record is there and tests
        // needn't poll for it.
        std::lock_guard l(self->m_);
        self->calls_.push_back(std::move(c));
      }
      // Every notification gets the id 7, which is why the tests use 7 in the signals they emit.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "unknown");
    }
  }

  bool body_markup_ = true;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  // Guards owned_, failed_ and calls_, which the service thread writes and the test thread reads.
  std::mutex m_;
  std::condition_variable cv_;
  bool owned_ = false;
  bool failed_ = false;
  std::vector<NotifyCall> calls_;
};

// Polls every 10 ms until the condition holds or the limit has passed. It suits effects that
// arrive through a signal, where no reply tells the test that they are done.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look, so a condition that came true during the final sleep still counts.
  return f();
}

// Collects the links the notifier opens. The opener may run on another thread, so the list is
// locked and handed out as a copy. The function from fn() holds a pointer to this object, which
// therefore has to outlive the notifier.
struct Opened {
  std::mutex m;
  std::vector<std::string> links;
  platform::LibnotifyNotifier::Opener fn() {
    return [this](const std::string& l) {
      std::lock_guard g(m);
      links.push_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard g(m);
    return links;
  }
};

}  // namespace

TEST(LibnotifyNotifier, ShowsThroughTheSessionServiceAndOpensTheLinkOnClick) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus of scripts/session.sh";
  // The service comes first so that the name is owned before the notifier needs it; being declared
  // first, it is also destroyed last.
  FakeService service;
  ASSERT_TRUE(service.owned());
  Opened opened;
  platform::LibnotifyNotifier notifier("dev.hestmoor.quillmarsh", opened.fn());

  platform::Notification hero{"Update available", "Tom & Jerry <3",
                              platform::NotificationPicture{platform::NotificationPicture::Kind::Hero,
                                                            "file:///data/notification-art/10.jpg"},
                              "steam://open/downloads"};
  ASSERT_TRUE(notifier.show(hero).has_value());
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app_name, "dev.hestmoor.quillmarsh");
  EXPECT_EQ(calls[0].summary, "Update available");
  EXPECT_EQ(calls[0].body, "Tom &amp; Jerry &lt;3");  // the service reads markup
  // A hero picture travels as the image hint and leaves the icon empty; the logo further down does
  // the opposite.
  EXPECT_EQ(calls[0].app_icon, "");
  EXPECT_EQ(calls[0].image_path, "file:///data/notification-art/10.jpg");
  ASSERT_GE(calls[0].actions.size(), 2u);
  EXPECT_EQ(calls[0].actions[0], "default");

  // A click on it: the launch link goes to the default handler.
  service.emit("ActionInvoked", g_variant_new("(us)", 7u, "default"));
  // The click travels over the bus and is handled asynchronously, so the test polls before it
  // compares the link.
  EXPECT_TRUE(eventually([&] { return opened.get().size() == 1; }));
  EXPECT_EQ(opened.get(), std::vector<std::string>{"steam://open/downloads"});
  service.emit("NotificationClosed", g_variant_new("(uu)", 7u, 2u));

  // The badge goes in place of the application's icon; no picture at all is fine too.
  platform::Notification logo{"Battle.net: Update available", "Overwatch 2",
                              platform::NotificationPicture{platform::NotificationPicture::Kind::Logo,
                                                            "file:///data/notification-art/update-badge.png"},
                              "battlenet://"};
  ASSERT_TRUE(notifier.show(logo).has_value());
  ASSERT_TRUE(notifier.show({"Poll", "closes soon", std::nullopt, "https://example.invalid/p"}).has_value());
  calls = service.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].app_icon, "file:///data/notification-art/update-badge.png");
  EXPECT_EQ(calls[1].image_path, std::nullopt);
  EXPECT_EQ(calls[2].app_icon, "");
  EXPECT_EQ(calls[2].image_path, std::nullopt);

  // Text with a NUL is refused before it reaches the service.
  EXPECT_FALSE(notifier.show({std::string("a\0b", 3), "x", std::nullopt, "battlenet://"}).has_value());
  // The count is still 3, so the refused text never became a Notify call.
  EXPECT_EQ(service.calls().size(), 3u);

  // From here on the notifier refuses to show anything, although the service is still running.
  notifier.stop();
  EXPECT_FALSE(notifier.show(hero).has_value());
}

// Titles are plain text to the service; a body is markup only for a service
// that says it reads markup.
TEST(LibnotifyNotifier, TitleAsWrittenBodyEscapedOnlyForAMarkupService) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus of scripts/session.sh";
  // Both strings hold characters that are special in markup, so escaping in the wrong place shows
  // at once.
  const platform::Notification n{"Friday's game & <more>", "Tom & Jerry's \"<b>\"", std::nullopt, "https://x.invalid/p"};
  // Each pass builds its own service and notifier, and both are gone at its end, so the second
  // service can claim the name with the other capability list.
  for (const bool markup : {true, false}) {
    FakeService service(markup);
    ASSERT_TRUE(service.owned());
    platform::LibnotifyNotifier notifier("dev.hestmoor.quillmarsh", [](const std::string&) {});
    ASSERT_TRUE(notifier.show(n).has_value()) << markup;
    auto calls = service.calls();
    ASSERT_EQ(calls.size(), 1u) << markup;
    EXPECT_EQ(calls[0].summary, "Friday's game & <more>") << markup;
    // With markup, & becomes &amp; and the quotes and angle brackets become entities too; without
    // it the body arrives exactly as given.
    EXPECT_EQ(calls[0].body, markup ? "Tom &amp; Jerry&apos;s &quot;&lt;b&gt;&quot;" : n.body) << markup;
  }
}

TEST(LibnotifyNotifier, NoServiceIsAFailureNotACrash) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus of scripts/session.sh";
  // Nobody owns the name and the private bus has no service file for it.
  platform::LibnotifyNotifier notifier("dev.hestmoor.quillmarsh", [](const std::string&) {});
  // The missing service comes back as an error value that the caller can handle.
  EXPECT_FALSE(notifier.show({"t", "b", std::nullopt, "battlenet://"}).has_value());
}
