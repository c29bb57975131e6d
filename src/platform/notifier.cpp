/*
 * Shows desktop notifications through libnotify from one thread with a GLib main loop of its own.
 * The first show starts that thread; each show posts a Task to its context and waits on a future
 * for the answer. Clicks and closings arrive on the same loop, in on_action and on_closed. stop
 * ends the loop, joins the thread and answers what is still queued, after which show refuses.
 */
#include "platform/notifier.hpp"

#include <fmt/format.h>
#include <libnotify/notify.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/opener.hpp"

namespace qm::platform {

namespace {

// Notifications kept referenced for their click until the service reports
// them closed; a service that never does cannot make the list grow past this.
constexpr std::size_t MAX_LIVE = 32;
// How long `show` waits for the service's answer (libnotify's own D-Bus
// time-out is 25 s).
constexpr std::chrono::seconds SHOW_WAIT{30};

using Result = std::expected<void, std::string>;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether the service reads a notification's body as markup (it asks the
// service, which may have changed since the last notification).
bool service_reads_body_markup() {
  // The list and its strings are the caller's to free. A null list, as after a failed query,
  // leaves `markup` false.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (c->data && std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

// The body as the service reads it: escaped as markup when it reads markup.
std::string body_for_service(const std::string& body) {
  if (!service_reads_body_markup()) return body;
  // Escaped only for a service that reads markup; another one would show the escapes as text.
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped ? escaped : "";
  g_free(escaped);
  return out;
}

}  // namespace

struct LibnotifyNotifier::Impl {
  std::string app_name;
  Opener open;

  // Guards starting, posting and stopping among callers. The notifier's thread does not take it,
  // so stop can join that thread while holding it.
  std::mutex m;
  bool started = false;
  bool stopped = false;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  // Touched only on the notifier's thread.
  std::deque<NotifyNotification*> live;

  // Lives on the heap and belongs to its GSource once posted. It holds a copy of the notification,
  // so it stays valid when the caller has given up waiting.
  struct Task {
    Impl* self;
    Notification n;
    std::promise<Result> done;
    // A promise can be set only once; the source's destroy function reads this to learn whether an
    // answer is still owed.
    bool answered = false;
  };

  // Keeps its own copy of the link, since a click may come long after show has returned.
  struct ActionData {
    Impl* self;
    std::string launch;
  };

  // Called with `m` held. The context and loop exist before the thread does, so tasks can be
  // posted at once, even before the loop runs.
  void start() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    thread = std::thread([this] {
      // D-Bus signals go to the context that was the thread's default on subscribing; without
      // this, clicks and closings would not reach this loop.
      g_main_context_push_thread_default(ctx);
      notify_init(app_name.c_str());
      g_main_loop_run(loop);
      for (auto* n : live) {
        // The handler goes before the reference: if something else still holds the notification, a
        // late closing must not reach this Impl.
        g_signal_handlers_disconnect_matched(n, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(n);
      }
      live.clear();
      notify_uninit();
      g_main_context_pop_thread_default(ctx);
    });
    started = true;
  }

  void post(Task* task) {
    GSource* src = g_idle_source_new();
    g_source_set_callback(
        src,
        [](gpointer d) -> gboolean {
          auto* t = static_cast<Task*>(d);
          t->done.set_value(t->self->show_now(t->n));
          t->answered = true;
          return G_SOURCE_REMOVE;
        },
        task,
        [](gpointer d) {
          auto* t = static_cast<Task*>(d);
          // Reached without an answer when the context is dropped before the task ran; the waiting
          // caller is told instead of being left to its time-out.
          if (!t->answered) t->done.set_value(std::unexpected(std::string("notifier stopped")));
          delete t;
        });
    g_source_attach(src, ctx);
    g_source_unref(src);
  }

  static void on_action(NotifyNotification*, char* action, gpointer user_data) {
    auto* a = static_cast<ActionData*>(user_data);
    if (action && std::string_view(action) == "default") a->self->open(a->launch);
  }

  static void on_closed(NotifyNotification* n, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    for (auto it = self->live.begin(); it != self->live.end(); ++it) {
      // Erasing and unreferencing go together, as the list holds one reference for each entry.
      if (*it == n) {
        self->live.erase(it);
        g_object_unref(n);
        break;
      }
    }
  }

  Result show_now(const Notification& n) {
    const std::string* uri = n.picture ? &n.picture->uri : nullptr;
    // libnotify takes C strings, so a NUL would silently cut the text.
    if (has_nul(n.title) || has_nul(n.body) || has_nul(n.launch) || (uri && has_nul(*uri)))
      return std::unexpected(std::string("text holds a NUL character"));
    // A Logo is passed as the notification's icon, a Hero as its "image-path" hint.
    const bool logo = n.picture && n.picture->kind == NotificationPicture::Kind::Logo;
    const std::string body = body_for_service(n.body);
    NotifyNotification* nn = notify_notification_new(n.title.c_str(), body.c_str(), logo ? uri->c_str() : nullptr);
    if (!nn) return std::unexpected(std::string("notification not created"));
    if (n.picture && n.picture->kind == NotificationPicture::Kind::Hero)
      notify_notification_set_hint(nn, "image-path", g_variant_new_string(uri->c_str()));
    notify_notification_add_action(nn, "default", "Open", &Impl::on_action, new ActionData{this, n.launch},
                                   [](gpointer p) { delete static_cast<ActionData*>(p); });
    // Connected before showing, so that an early closing is not missed.
    g_signal_connect(nn, "closed", G_CALLBACK(&Impl::on_closed), this);
    GError* err = nullptr;
    if (!notify_notification_show(nn, &err)) {
      std::string why = err && err->message ? err->message : "unknown error";
      if (err) g_error_free(err);
      // This notification never entered `live`, so its handler and reference are dropped here.
      g_signal_handlers_disconnect_matched(nn, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(nn);
      return std::unexpected(fmt::format("notification not shown: {}", why));
    }
    live.push_back(nn);
    // The 33rd notification pushes out the oldest, whose click then no longer opens anything.
    while (live.size() > MAX_LIVE) {
      NotifyNotification* old = live.front();
      live.pop_front();
      g_signal_handlers_disconnect_matched(old, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(old);
    }
    return {};
  }
};

// An empty `open` is replaced by open_url with its result ignored. No thread starts yet.
LibnotifyNotifier::LibnotifyNotifier(std::string app_name, Opener open) : impl_(std::make_unique<Impl>()) {
  impl_->app_name = std::move(app_name);
  impl_->open = open ? std::move(open) : Opener([](const std::string& link) { (void)open_url(link); });
}

LibnotifyNotifier::~LibnotifyNotifier() { stop(); }

void LibnotifyNotifier::stop() {
  // Held until the thread has been joined, so a concurrent show waits and then finds `stopped`
  // set. `open` runs on the notifier's thread and must not call stop, which would wait for itself.
  std::lock_guard l(impl_->m);
  if (impl_->stopped) return;
  impl_->stopped = true;
  if (!impl_->started) return;
  // Quit from inside the loop: a quit made before the loop has started
  // running would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      impl_->loop, nullptr);
  g_source_attach(quit, impl_->ctx);
  g_source_unref(quit);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->ctx);  // drops (and answers) tasks that never ran
  impl_->loop = nullptr;
  impl_->ctx = nullptr;
}

std::expected<void, std::string> LibnotifyNotifier::show(const Notification& n) {
  std::future<Result> answer;
  {
    std::lock_guard l(impl_->m);
    if (impl_->stopped) return std::unexpected(std::string("notifier stopped"));
    if (!impl_->started) impl_->start();
    auto* task = new Impl::Task{impl_.get(), n, {}, false};
    // Taken before posting: from then on the task belongs to its source and may be deleted at
    // once.
    answer = task->done.get_future();
    impl_->post(task);
  }
  // Waits without the lock, so other callers can post meanwhile. A time-out does not withdraw the
  // task; the notification may still appear.
  if (answer.wait_for(SHOW_WAIT) != std::future_status::ready)
    return std::unexpected(std::string("notification service did not answer"));
  return answer.get();
}

}  // namespace qm::platform
