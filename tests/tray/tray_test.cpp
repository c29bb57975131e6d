// The tray icon against a private D-Bus daemon, a watcher written here, and a
// client that reads and clicks the icon as a desktop's tray host would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "tray/tray.hpp"
#include "support/eventually.hpp"

namespace {

using namespace std::chrono_literals;
using qm::shell::TrayIconEvent;

// A private message bus for one test.
class PrivateBus {
 public:
  // Starts the daemon as a child with its standard output on a pipe and reads back the one line
  // that --print-address=1 writes there. A failure throws nothing: it leaves address_ empty, which
  // SetUp checks before any test body runs.
  PrivateBus() {
    int p[2];
    if (::pipe(p) != 0) return;
    pid_ = ::fork();
    // In the child, descriptor 1 becomes the pipe's write end. If exec fails, _exit leaves without
    // running the test program's exit handlers or flushing its copied output buffers a second
    // time.
    if (pid_ == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      ::close(p[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(p[1]);
    // The parent has closed its own write end by now, so a daemon that dies without printing gives
    // end of file here. The loop then ends with what it has instead of blocking forever.
    std::string addr;
    char c;
    while (::read(p[0], &c, 1) == 1 && c != '\n') addr += c;
    ::close(p[0]);
    address_ = addr;
  }
  // Because of --nofork, pid_ is the daemon itself and not a launcher that has already gone. The
  // waitpid call reaps it, so no zombie is left behind for each test.
  ~PrivateBus() {
    // pid_ is still -1 when the pipe or the fork failed. Passing -1 to kill would signal every
    // process the user may signal, so the guard has to stay.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// A thread running its own GLib main loop, as the shell's main thread does.
class LoopThread {
 public:
  // Both GLib objects exist before the thread starts, so run may be called as soon as the
  // constructor returns. A job queued before the loop is running waits in the context until it is.
  LoopThread() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
    thread_ = std::thread([this] {
      // GDBus delivers callbacks to the context that was the thread default when the object or
      // subscription was registered. Without this push they would go to the global context, which
      // nothing here iterates.
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }
  // The quit goes through run so that it executes inside the running loop. Called directly, it
  // could come before g_main_loop_run and be lost, and the join would then never return.
  ~LoopThread() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    // Let pending sources (deferred frees) finish.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  // Runs `f` on the loop's thread and waits for it.
  void run(std::function<void()> f) {
    // Lives on this stack and is captured by reference, as is f. That works because run does not
    // return before the job has fulfilled the promise.
    std::promise<void> done;
    // On the heap because GLib frees the job through the destroy notify below, which may happen
    // after run has already returned.
    auto job = new std::function<void()>([&] {
      f();
      done.set_value();
    });
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          // One shot: a source that stayed would call the job again after its captured references
          // had gone.
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    done.get_future().wait();
  }
  // Has to be read while the thread is still joinable, since a joined thread gives the empty id.
  std::thread::id id() const { return thread_.get_id(); }

 private:
  GMainContext* ctx_;
  // Built from ctx_ in the initialiser list, so it must stay declared after it.
  GMainLoop* loop_;
  std::thread thread_;
};

// Opens a separate connection for each caller instead of the shared one from g_bus_get, so client,
// watcher and host each get their own unique name on the bus. The caller owns the reference.
// Errors are not collected: a failure shows only as null.
GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// org.kde.StatusNotifierWatcher as a desktop provides it, recording registrations.
class FakeWatcher {
 public:
  // All the work is done on loop_'s thread, so the calls to the exported object are dispatched
  // there, while the test thread is free to block in wait_for.
  explicit FakeWatcher(const std::string& address) {
    loop_.run([&] {
      conn_ = connect(address);
      static const char* xml =
          "<node><interface name='org.kde.StatusNotifierWatcher'>"
          "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
          "</interface></node>";
      node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      static const GDBusInterfaceVTable vt = {
          [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
             GDBusMethodInvocation* inv, gpointer self) {
            const gchar* service = nullptr;
            // "&s" borrows the text from params, so it has to be copied into registered_ before
            // the handler gives up the invocation.
            g_variant_get(params, "(&s)", &service);
            auto* w = static_cast<FakeWatcher*>(self);
            {
              std::lock_guard l(w->m_);
              w->registered_.emplace_back(service, sender);
            }
            w->cv_.notify_all();
            // The registration is recorded before this reply goes out, so an item that sees its
            // call succeed is already in the list.
            g_dbus_method_invocation_return_value(inv, nullptr);
          },
          nullptr, nullptr, {nullptr}};
      // The object is exported before the name is requested. In the other order an item that
      // reacts to the name at once could call a method that is not there yet.
      g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0], &vt, this, nullptr,
                                        nullptr);
      GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    });
  }
  // Closing the connection makes the bus drop the watcher's name, which is how the restart test
  // imitates a desktop whose tray host goes away.
  ~FakeWatcher() {
    loop_.run([&] {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
      g_dbus_node_info_unref(node_);
    });
  }
  // Waits for the n-th registration; returns the service names so far.
  std::vector<std::pair<std::string, std::string>> wait_for(std::size_t n) {
    std::unique_lock l(m_);
    // The result is ignored on purpose: after 5 s the caller gets whatever has arrived and judges
    // the size itself.
    cv_.wait_for(l, 5s, [&] { return registered_.size() >= n; });
    // The copy is made under the lock, because the handler may append on the loop thread at any
    // moment.
    return registered_;
  }

 private:
  LoopThread loop_;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex m_;
  std::condition_variable cv_;
  // First the service name passed as the argument, second the unique bus name of the connection
  // that sent the call.
  std::vector<std::pair<std::string, std::string>> registered_;
};

// Written by the icon's handlers on the shell loop's thread and read by the test's own thread, so
// m is held for every access. threads gets one entry for each handler call of either kind.
struct Events {
  std::mutex m;
  std::vector<std::string> menu;
  std::vector<TrayIconEvent> icon;
  std::vector<std::thread::id> threads;
};

// The item lives on shell_loop while the test thread plays the tray host through client. Two
// threads are needed: the client's calls block, and the item can only answer them from a loop that
// keeps running meanwhile.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    client = connect(bus.address());
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    // The item is destroyed on the thread that created it, while that loop still runs. Left to the
    // member destructors, it would be destroyed on the test thread.
    if (item) shell_loop.run([&] { item.reset(); });
    if (client) g_object_unref(client);
  }

  // Builds the item on shell_loop and returns when that is done. Without a picture, the option is
  // passed on empty.
  void create(std::optional<qm::tray::Picture> picture = std::nullopt) {
    qm::shell::TraySpec spec;
    spec.id = "main";
    spec.tooltip = "Quillmarsh";
    // The position in this list gives the id used over D-Bus, counted from 1: clicking 1 reports
    // "open" and clicking 2 reports "quit".
    spec.menu = {{"open", "Open Quillmarsh", true}, {"quit", "Quit", true}};
    spec.on_menu = [this](std::string_view id) {
      std::lock_guard l(events.m);
      events.menu.emplace_back(id);
      events.threads.push_back(std::this_thread::get_id());
    };
    spec.on_icon = [this](const TrayIconEvent& e) {
      std::lock_guard l(events.m);
      events.icon.push_back(e);
      events.threads.push_back(std::this_thread::get_id());
    };
    qm::tray::Options opts;
    opts.bus_address = bus.address();
    opts.picture = std::move(picture);
    shell_loop.run([&] {
      auto r = qm::tray::StatusNotifierItem::create(std::move(spec), opts);
      // An ASSERT returns only from this lambda, not from create or the test. The item then stays
      // null, which TearDown allows for.
      ASSERT_TRUE(r) << r.error().message;
      item = std::move(*r);
    });
  }

  // Calls the item by its bus name, so a test has to run wait_for_name first. Gives null on an
  // error reply or after 5 s. A floating params is consumed by the call, and the caller releases
  // the reply.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* params,
                 GError** error = nullptr) {
    return g_dbus_connection_call_sync(client, item->bus_name().c_str(), path, iface, method, params, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error);
  }

  GVariant* property(const char* path, const char* iface, const char* name) {
    GVariant* r = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // Get answers with a value boxed in a variant. The "v" format unboxes it and hands over a new
    // reference, so the reply can be released while the caller keeps v and must release it later.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  std::string tooltip_text() {
    GVariant* v = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip");
    if (!v) return "<none>";
    const gchar* title = nullptr;
    g_variant_get_child(v, 2, "&s", &title);
    std::string out = title;
    g_variant_unref(v);
    return out;
  }

  // Waits until the bus name of the item has an owner.
  void wait_for_name() {
    // Tries 250 times with 20 ms between, so it gives up after about 5 s.
    for (int i = 0; i < 250; ++i) {
      GVariant* r = g_dbus_connection_call_sync(client, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", item->bus_name().c_str()), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      // Stays FALSE when the call itself fails, so such a failure counts as "not yet" and is tried
      // again.
      gboolean has = FALSE;
      if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
      }
      if (has) return;
      std::this_thread::sleep_for(20ms);
    }
    // FAIL ends only this helper; the test that called it runs on.
    FAIL() << "the tray never owned its bus name";
  }

  // Declared first and so destroyed last: the daemon outlives the loop and everything connected to
  // it.
  PrivateBus bus;
  LoopThread shell_loop;
  GDBusConnection* client = nullptr;
  std::unique_ptr<qm::tray::StatusNotifierItem> item;
  Events events;
};

TEST_F(TrayTest, RunsWithoutAWatcherAndRegistersWhenOneAppears) {
  create();
  wait_for_name();
  // Gives the item time to report a registration wrongly; with no watcher on the bus it must stay
  // unregistered.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(item->registered());

  FakeWatcher watcher(bus.address());
  auto regs = watcher.wait_for(1);
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].first, item->bus_name());
  EXPECT_TRUE(regs[0].first.starts_with("org.kde.StatusNotifierItem-"));
  // The watcher notes the call before the item has received the reply, so registered() may lag a
  // little behind wait_for and has to be polled.
  qm::test::eventually([&] { return item->registered(); }, 1s, 10ms);
  EXPECT_TRUE(item->registered());
}

TEST_F(TrayTest, WatcherRestartGetsANewRegistration) {
  auto watcher = std::make_unique<FakeWatcher>(bus.address());
  create();
  ASSERT_EQ(watcher->wait_for(1).size(), 1u);
  // The old watcher must go before the next is built. Assigning straight over the pointer would
  // construct the second one first, while the first still held the name.
  watcher.reset();
  watcher = std::make_unique<FakeWatcher>(bus.address());
  // The new watcher starts with an empty list, so a count of 1 can only come from a fresh
  // registration.
  EXPECT_EQ(watcher->wait_for(1).size(), 1u);
}

TEST_F(TrayTest, PropertiesMenuAndTooltipReadBackOverTheBus) {
  // Two RGBA pixels: opaque red, then blue with alpha 128. Unequal channels make a wrong byte
  // order visible.
  qm::tray::Picture pic{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
  create(pic);
  wait_for_name();

  GVariant* id = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Id");
  ASSERT_NE(id, nullptr);
  EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
  g_variant_unref(id);
  GVariant* menu = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  GVariant* is_menu = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click does not open the menu
  g_variant_unref(is_menu);
  EXPECT_EQ(tooltip_text(), "Quillmarsh");

  // The picture as ARGB32 in network byte order.
  GVariant* pix = property("/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap");
  ASSERT_NE(pix, nullptr);
  ASSERT_EQ(g_variant_n_children(pix), 1u);
  gint32 w = 0, h = 0;
  GVariant* data = nullptr;
  g_variant_get_child(pix, 0, "(ii@ay)", &w, &h, &data);
  gsize n = 0;
  // The pointer leads into data, so the bytes are compared before data is released.
  auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(data, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  // Alpha moves from last to first in each pixel: 255,0,0,255 becomes 255,255,0,0 and 0,0,255,128
  // becomes 128,0,0,255.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + n), (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 0, 255}));
  g_variant_unref(data);
  g_variant_unref(pix);

  // The menu: two items in order, with their texts.
  GVariant* layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii@as)", 0, -1,
                                                                                            g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr);
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
  // Each menu node is a triple of id, properties and children, so index 2 holds the entries below
  // the root.
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2u);
  std::vector<std::pair<int, std::string>> items;
  for (gsize i = 0; i < 2; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Children travel as an array of variants, so each one needs unwrapping before its fields can
    // be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 cid = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &cid);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    gboolean enabled = FALSE;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled));
    EXPECT_TRUE(enabled);
    // The label is borrowed from props and has to be copied before props is released.
    items.emplace_back(cid, label ? label : "");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  EXPECT_EQ(items[0].second, "Open Quillmarsh");
  EXPECT_EQ(items[1].second, "Quit");
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);

  // The tooltip changes at run time, and hosts hear of it.
  std::mutex sm;
  int signals = 0;
  guint sub = 0;
  // Signals need a running loop on the subscriber's side, and the test thread has none, so the
  // listening host gets its own loop and connection. It is declared after sm and signals, which
  // its callback uses, so it is destroyed before them.
  LoopThread host_loop;
  GDBusConnection* host = nullptr;
  host_loop.run([&] {
    host = connect(bus.address());
    sub = g_dbus_connection_signal_subscribe(
        host, nullptr, "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer p) {
          auto* pair = static_cast<std::pair<std::mutex*, int*>*>(p);
          std::lock_guard l(*pair->first);
          ++*pair->second;
        },
        new std::pair<std::mutex*, int*>(&sm, &signals),
        [](gpointer p) { delete static_cast<std::pair<std::mutex*, int*>*>(p); });
  });
  // Make sure the subscription is in place before the change.
  GVariant* ping = g_dbus_connection_call_sync(host, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // The bus handles one connection's messages in order, so this reply shows that the match rule
  // sent before it is in force.
  if (ping) g_variant_unref(ping);
  item->set_tooltip("Quillmarsh — playing Portal 2");
  // Read straight after the setter, without a wait: a change made from the test thread must
  // already show in the next Get.
  EXPECT_EQ(tooltip_text(), "Quillmarsh — playing Portal 2");
  // Waits about 1 s at most for the first signal; the count is checked afterwards, so a signal
  // that never comes fails there.
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard l(sm);
      if (signals > 0) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard l(sm);
    EXPECT_EQ(signals, 1);
  }
  item->set_tooltip(std::nullopt);
  EXPECT_EQ(tooltip_text(), "");
  host_loop.run([&] {
    // Unsubscribing also releases the heap pair, possibly in a deferred source that LoopThread's
    // destructor still runs.
    g_dbus_connection_signal_unsubscribe(host, sub);
    g_dbus_connection_close_sync(host, nullptr, nullptr);
    g_object_unref(host);
  });
}

TEST_F(TrayTest, OnlyThePrimaryClickIsReportedAndMenuChoicesArriveById) {
  create();
  wait_for_name();
  const char* sni = "org.kde.StatusNotifierItem";
  const char* path = "/StatusNotifierItem";
  // Both calls must be answered without an error although they report nothing to the shell.
  for (const char* method : {"ContextMenu", "SecondaryActivate"}) {
    GVariant* r = call(path, sni, method, g_variant_new("(ii)", 10, 10));
    ASSERT_NE(r, nullptr) << method;
    g_variant_unref(r);
  }
  GVariant* r = call(path, sni, "Scroll", g_variant_new("(is)", 120, "vertical"));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  {
    std::lock_guard l(events.m);
    EXPECT_TRUE(events.icon.empty());
  }
  r = call(path, sni, "Activate", g_variant_new("(ii)", 10, 10));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);

  // Menu events: "clicked" on each item; hover and an unknown id do nothing.
  auto event = [&](int id, const char* ev, GError** error = nullptr) {
    // An error reply makes call return null, so the helper's result tells whether the item
    // accepted the event.
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, ev, g_variant_new_int32(0), 0u), error);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  EXPECT_TRUE(event(1, "hovered"));
  EXPECT_TRUE(event(1, "clicked"));
  EXPECT_TRUE(event(2, "clicked"));
  GError* error = nullptr;
  EXPECT_FALSE(event(7, "clicked", &error));
  if (error) g_error_free(error);
  GVariant* group = call("/MenuBar", "com.canonical.dbusmenu", "EventGroup",
                         g_variant_new_parsed("([(1, 'clicked', <0>, uint32 0), (9, 'clicked', <0>, uint32 0)],)"));
  ASSERT_NE(group, nullptr);
  GVariant* errs = g_variant_get_child_value(group, 0);
  // The group is not refused as a whole: the reply lists just the unknown id 9, while the click on
  // 1 in the same call still takes effect.
  ASSERT_EQ(g_variant_n_children(errs), 1u);
  gint32 bad = 0;
  g_variant_get_child(errs, 0, "i", &bad);
  EXPECT_EQ(bad, 9);
  g_variant_unref(errs);
  g_variant_unref(group);

  // Replies go out before the handlers run: wait for the last one.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard l(events.m);
      // Three menu choices are due: 1 and 2 from the single events and 1 again from the group.
      if (events.menu.size() >= 3) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard l(events.m);
  // Counted over the whole test, so a late report from ContextMenu, SecondaryActivate or Scroll
  // would show up here too.
  ASSERT_EQ(events.icon.size(), 1u);
  EXPECT_EQ(events.icon[0].kind, TrayIconEvent::Kind::Click);
  EXPECT_EQ(events.icon[0].button, qm::shell::MouseButton::Left);
  EXPECT_EQ(events.icon[0].state, qm::shell::ButtonState::Up);
  EXPECT_EQ(events.menu, (std::vector<std::string>{"open", "quit", "open"}));
  // Every handler ran on the shell's loop thread.
  for (auto t : events.threads) EXPECT_EQ(t, shell_loop.id());
}

// Needs no daemon, hence a plain TEST without the fixture. The socket path does not exist, so
// create has to hand back an error value instead of an item.
TEST(TrayNoBus, UnreachableBusIsAnError) {
  qm::shell::TraySpec spec;
  spec.id = "main";
  qm::tray::Options opts;
  opts.bus_address = "unix:path=/nonexistent/bus";
  auto r = qm::tray::StatusNotifierItem::create(spec, opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(qm::tray::code(r.error()), "tray_error");
}

}  // namespace
