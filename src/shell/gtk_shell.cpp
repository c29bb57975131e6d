/*
 * Runs the application's window: a GTK window around a WebKit view whose files and calls are
 * served through a custom URI scheme, together with the tray, dialogs, openers and updater behind
 * the shell facilities. Window and tray requests from other threads pass through MainLoopGate,
 * which queues them on the main loop and waits for the answer. The page's calls come in as POST
 * requests, go to PageCalls and are answered from whichever thread finishes them, while events
 * travel the other way as numbered scripts. Page calls, handlers and start scripts should be set
 * before `run`, which builds the window, runs setup and the loop, and closes the gate before the
 * exit steps.
 */
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <fmt/format.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "assets/assets.hpp"
#include "config/asset_scope.hpp"
#include "core/runtime.hpp"
#include "platform/autostart.hpp"
#include "platform/notifier.hpp"
#include "platform/screen_capture.hpp"
#include "platform/wallpaper.hpp"
#include "tray/tray.hpp"

namespace qm::shell::gtk {

namespace fs = std::filesystem;

// The job moves to the heap because the caller's frame may be gone when the loop gets to it. It is
// freed by the destroy notify and not by the callback, so it is also freed when the source is
// removed without having run. G_PRIORITY_DEFAULT ranks it with input events and ahead of redraws,
// unlike the usual idle priority.
void post_to_main_loop(std::function<void()> job) {
  auto* p = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

namespace {

// What follows this prefix in a request path is a percent-encoded file path, which `serve` decodes
// and checks against the configured scope.
constexpr std::string_view ASSET_ROUTE = "/__qm/asset/";
// Events that come before the page has made its first call wait for it, at
// most this many (the oldest go first).
constexpr std::size_t MAX_WAITING_EVENTS = 64;
constexpr std::string_view LOOP_ENDED = "the main loop has ended";

// The hand-over of the shell's work to the main loop. A call from another
// thread is queued on the loop and waits for its answer; the loop's own
// thread runs it at once. Once the loop has ended (`close`, before the exit
// steps run), a call still waiting is answered "the main loop has ended",
// later calls fail at once and queued work is dropped: a thread caught in a
// call at exit neither holds up the exit (whose steps join it) nor reaches
// the window, which the shell destroys after its run.
template <class R>
R loop_ended() {
  // R must be bool or a std::expected whose error is ShellError; work with another return type
  // does not compile. window_exists therefore answers false after the loop has ended, while
  // show_window answers with the error.
  if constexpr (std::is_same_v<R, bool>)
    return false;
  else
    return std::unexpected(ShellError(std::string(LOOP_ENDED)));
}

// `m_` guards `closed_` and `pending_`, and each Pending has its own mutex for its state. The two
// kinds are never held together, and neither is held while work runs, so queued work may itself
// use the gate. Sources hold a shared pointer to the gate, so it must be owned by a shared_ptr and
// lives until GLib has freed the last of them.
class MainLoopGate : public std::enable_shared_from_this<MainLoopGate> {
 public:
  MainLoopGate() : loop_thread_(std::this_thread::get_id()) {}

  // `f`'s answer, or once the loop has ended: false, or the error "the
  // main loop has ended".
  template <class F, class R = std::invoke_result_t<F&>>
  R call(F f) {
    // Queueing here would block for ever, since the loop's thread would wait for work that only it
    // can run. This path does not look at `closed_`, so the exit steps can still make window calls
    // on the loop's own thread after `close`.
    if (std::this_thread::get_id() == loop_thread_) return f();
    auto p = std::make_shared<Pending>();
    std::optional<R> result;
    p->run = [&] { result.emplace(f()); };
    {
      std::lock_guard l(m_);
      // The test and the push share one lock. Either `close` finds this call in `pending_` and
      // cancels it, or this call sees `closed_` and fails; it cannot slip in between and wait with
      // nobody left to answer.
      if (closed_) return loop_ended<R>();
      pending_.push_back(p);
    }
    // Attached after `m_` is released. Should `close` come first, the state is already Cancelled
    // when the wait below starts, so the wait ends at once, and `dispatch` drops the late source.
    attach(new Source{shared_from_this(), p, {}});
    std::unique_lock l(p->m);
    // Waiting through Running as well is what keeps `f` and `result` alive: `run` refers to both
    // in this frame, so returning while it works would leave it with dangling references.
    p->cv.wait(l, [&] { return p->state != State::Waiting && p->state != State::Running; });
    if (p->state == State::Cancelled) return loop_ended<R>();
    return std::move(*result);
  }

  // Runs `job` on the loop without waiting; dropped once the loop has ended.
  void post(std::function<void()> job) {
    {
      std::lock_guard l(m_);
      if (closed_) return;
    }
    // The loop may end between the check above and this line; `dispatch` tests `closed_` again and
    // drops the job then.
    attach(new Source{shared_from_this(), nullptr, std::move(job)});
  }

  // On the loop's thread, once the loop has ended or when it will never run.
  void close() {
    std::vector<std::shared_ptr<Pending>> waiting;
    {
      std::lock_guard l(m_);
      closed_ = true;
      // The list is taken out under `m_` and walked after the lock is released, so the gate's
      // mutex is not held while a call's mutex is taken.
      waiting.swap(pending_);
    }
    for (auto& p : waiting) {
      std::lock_guard l(p->m);
      // Only a call that has not begun is cancelled. One that is Running keeps its state and gets
      // its real answer when `dispatch` marks it Done.
      if (p->state == State::Waiting) p->state = State::Cancelled;
      p->cv.notify_all();
    }
  }

 private:
  enum class State { Waiting, Running, Done, Cancelled };
  struct Pending {
    std::mutex m;
    std::condition_variable cv;
    State state = State::Waiting;
    std::function<void()> run;  // refers to the waiting caller's frame
  };
  struct Source {
    std::shared_ptr<MainLoopGate> gate;
    std::shared_ptr<Pending> call;  // a waiting call, or
    std::function<void()> job;      // work posted without waiting
  };

  // An idle source, never g_main_context_invoke: called from a thread other
  // than the loop's, that one runs the work on the calling thread whenever
  // the loop is not running (before it starts, after it ends).
  static void attach(Source* s) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* src = static_cast<Source*>(d);
          src->gate->dispatch(*src);
          return G_SOURCE_REMOVE;
        },
        s, [](gpointer d) { delete static_cast<Source*>(d); });
  }

  // Runs on the loop's thread for each queued source. A call is taken off `pending_` before it
  // starts, and from then on `close` can no longer cancel it. Work is run with both mutexes free,
  // because it may take long or come back to the gate.
  void dispatch(Source& s) {
    {
      std::lock_guard l(m_);
      if (closed_) return;
      if (s.call) std::erase(pending_, s.call);
    }
    if (!s.call) {
      if (s.job) s.job();
      return;
    }
    Pending& p = *s.call;
    {
      std::lock_guard l(p.m);
      if (p.state != State::Waiting) return;
      p.state = State::Running;
    }
    p.run();
    std::lock_guard l(p.m);
    p.state = State::Done;
    // Cleared under the lock, before the waiting thread can wake and leave the frame that `run`
    // refers to. The Pending itself outlasts the notify because the source still holds a shared
    // pointer to it.
    p.run = nullptr;
    p.cv.notify_all();
  }

  const std::thread::id loop_thread_;
  std::mutex m_;
  bool closed_ = false;
  std::vector<std::shared_ptr<Pending>> pending_;
};

// Takes ownership of `e` and frees it, so a caller must not touch the error afterwards. Null is
// accepted and gives "unknown error".
std::string error_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

// A file that cannot be opened gives the empty text, the same as an empty file. Both callers
// therefore establish that the path is usable first, one through resolve_asset and the other
// through is_regular_file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The script that hands event number `seq` to the page: the event's name and
// its payload's JSON text, both as string literals, which the page parses.
std::string event_script(std::uint64_t seq, const std::string& name_literal, const std::string& payload_literal) {
  // Both literals are pasted in as they are, so they must already be quoted and escaped, as
  // dump_json does it. Number 3, name "a" and payload {} give a call of event(3,"a","{}"). The
  // test in front makes the script do nothing in a document that has not defined the object.
  return "window.__quillmarsh&&window.__quillmarsh.event(" + std::to_string(seq) + "," + name_literal + "," +
         payload_literal + ")";
}

// The view points into the header storage and is valid only as long as `headers` is. A header that
// is absent gives none, which keeps it apart from one sent with an empty value.
std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (!v) return std::nullopt;
  return std::string_view(v);
}

// The main window as the window-state persistence sees it. Queries answer
// from a snapshot the main loop keeps current, so a save on the task runtime
// never waits for the main loop; changes are made only on the main loop.
class MainWindow final : public window_state::Window {
 public:
  explicit MainWindow(GtkWindow* w) : window_(w) {}

  std::string label() const override { return std::string(MAIN_WINDOW); }

  std::expected<window_state::Rect, window_state::WindowError> geometry() override {
    std::lock_guard l(m_);
    // `rect_` means nothing until the first configure event has called `update`. Failing until
    // then keeps a save from storing a position the window never had.
    if (!placed_) return std::unexpected(window_state::WindowError("the window has not been placed yet"));
    return rect_;
  }

  // The snapshot is not changed here, since the window manager may adjust or refuse the request.
  // `geometry` gives the new rectangle once the configure event has arrived.
  std::expected<void, window_state::WindowError> set_geometry(const window_state::Rect& r) override {
    if (auto e = need_main(); !e) return e;
    gtk_window_move(window_, r.x, r.y);
    gtk_window_resize(window_, r.width, r.height);
    return {};
  }

  std::expected<bool, window_state::WindowError> is_fullscreen() override {
    std::lock_guard l(m_);
    return fullscreen_;
  }

  std::expected<bool, window_state::WindowError> is_maximized() override {
    std::lock_guard l(m_);
    return maximized_;
  }

  std::expected<void, window_state::WindowError> set_maximized(bool maximized) override {
    if (auto e = need_main(); !e) return e;
    if (maximized)
      gtk_window_maximize(window_);
    else
      gtk_window_unmaximize(window_);
    return {};
  }

  std::vector<window_state::Rect> monitor_work_areas() override {
    std::vector<window_state::Rect> out;
    // Without a window, on a thread that does not own the default main context, or without a
    // display the list is empty, so a caller must read an empty list as unknown and not as a
    // machine with no monitors.
    if (!window_ || !g_main_context_is_owner(g_main_context_default())) return out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkRectangle a{};
      gdk_monitor_get_workarea(gdk_display_get_monitor(d, i), &a);
      out.push_back({a.x, a.y, a.width, a.height});
    }
    return out;
  }

  // On the main loop, after the window moved, changed size or state.
  void update() {
    if (!window_) return;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    // GTK is asked before the lock is taken, so a thread reading the snapshot waits only for a few
    // assignments.
    std::lock_guard l(m_);
    rect_ = {x, y, w, h};
    placed_ = true;
  }
  void set_flags(bool fullscreen, bool maximized) {
    std::lock_guard l(m_);
    fullscreen_ = fullscreen;
    maximized_ = maximized;
  }

 private:
  std::expected<void, window_state::WindowError> need_main() const {
    if (!window_) return std::unexpected(window_state::WindowError("no window"));
    if (!g_main_context_is_owner(g_main_context_default()))
      return std::unexpected(window_state::WindowError("window changes are made on the main loop only"));
    return {};
  }

  GtkWindow* window_;
  mutable std::mutex m_;
  window_state::Rect rect_;
  bool placed_ = false;
  bool fullscreen_ = false;
  bool maximized_ = false;
};

// A matching prefix alone is not enough: the origin must be the whole URI or be followed by a
// slash. For an origin ending in `host`, a URI that goes on with `/a` passes, while one that goes
// on with `ess/a` names another host and fails. A null URI fails too.
bool same_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  const std::string_view origin = config::PAGE_ORIGIN;
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace

namespace {

// The application's icon, drawn once and embedded with the page's files.
constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256, 512};
constexpr int TRAY_ICON_SIZE = 64;

std::optional<assets::Asset> icon_png(int size) { return assets::serve(fmt::format("/icons/quillmarsh-{}.png", size)); }

// Returns a new reference that the caller must release, or null when that size is not embedded or
// does not decode. The loader owns the picture it made, so an extra reference is taken before the
// loader is let go.
GdkPixbuf* icon_pixbuf(int size) {
  auto png = icon_png(size);
  if (!png) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* out = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->bytes.data()), png->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) out = GDK_PIXBUF(g_object_ref(p));
  } else {
    // GdkPixbuf warns when a loader is released without having been closed. Closing one that is
    // already closed does nothing.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return out;
}

std::optional<tray::Picture> icon_picture(int size) {
  GdkPixbuf* p = icon_pixbuf(size);
  if (!p) return std::nullopt;
  // Both branches give a reference of their own, so `p` can be released right away and `rgba`
  // needs exactly one release later, whichever branch ran.
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(p) ? GDK_PIXBUF(g_object_ref(p)) : gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
  g_object_unref(p);
  tray::Picture pic;
  pic.width = gdk_pixbuf_get_width(rgba);
  pic.height = gdk_pixbuf_get_height(rgba);
  // Rows in a pixbuf may be padded, so a row starts at y times the stride while only width times 4
  // bytes of it are pixels. Copying row by row drops the padding: a 64 by 64 icon always ends as
  // 64 * 64 * 4 = 16384 bytes.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* px = gdk_pixbuf_read_pixels(rgba);
  pic.rgba.reserve(static_cast<std::size_t>(pic.width) * static_cast<std::size_t>(pic.height) * 4);
  for (int y = 0; y < pic.height; ++y)
    pic.rgba.insert(pic.rgba.end(), px + static_cast<std::ptrdiff_t>(y) * stride,
                    px + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(pic.width) * 4);
  g_object_unref(rgba);
  return pic;
}

// Puts the icon into the user's icon theme ("<data home>/icons/hicolor/
// <n>x<n>/apps/<identifier>.png"), where the tray host and the start-at-login
// entry find it by name. Files already holding the same bytes are left alone.
void install_theme_icons(const std::string& identifier) {
  const fs::path base = fs::path(g_get_user_data_dir()) / "icons" / "hicolor";
  for (int size : ICON_SIZES) {
    auto png = icon_png(size);
    if (!png) continue;
    const fs::path file = base / fmt::format("{}x{}", size, size) / "apps" / (identifier + ".png");
    std::error_code ec;
    if (fs::is_regular_file(file, ec) && read_file(file) == png->bytes) continue;
    fs::create_directories(file.parent_path(), ec);
    // Written beside its target so that the rename stays within one file system and replaces the
    // old icon in a single step. A program reading the theme meanwhile finds either the old file
    // or the complete new one.
    const fs::path tmp = file.parent_path() / ("." + identifier + ".png.tmp");
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << png->bytes;
      if (!out) continue;
    }
    fs::rename(tmp, file, ec);
    if (ec) fs::remove(tmp, ec);
  }
}

}  // namespace

// The window, script and paint fields have no lock and belong to the main loop's thread; `offered`
// and the event fields have mutexes because other threads reach them. Signal handlers and posted
// jobs hold a plain pointer to this object. Closing the gate makes queued jobs drop out before
// they follow that pointer.
struct GtkShell::Impl {
  // Held by reference, so the context must outlive the shell.
  const config::Context& ctx;
  // Made on the thread that builds the shell, which runs the loop.
  std::shared_ptr<MainLoopGate> gate = std::make_shared<MainLoopGate>();
  std::vector<std::string> argv;
  PageCalls* calls = nullptr;
  WindowHandlers handlers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool minimized = false;
  std::optional<std::string> init_error;
  std::shared_ptr<MainWindow> handle;
  int exit_code = 0;
  bool restart = false;
  // Guards gtk_main_quit, which may only be called while a main loop runs. quit_loop clears it, so
  // a second request to quit does nothing.
  bool loop_running = false;
  std::unique_ptr<tray::StatusNotifierItem> tray;
  std::shared_ptr<updater::Updater> updater;
  std::unique_ptr<platform::LibnotifyNotifier> notifier;
  platform::LinuxDesktopWallpaper wallpaper;
  platform::X11ScreenCapture capture;
  platform::MprisMediaSessions media;
  std::mutex offered_mutex;
  std::optional<updater::Release> offered;  // the release the last check offered
  bool page_loaded = false;
  std::vector<std::pair<std::string, std::function<void(ScriptResult)>>> queued_scripts;
  std::vector<std::string> document_start_scripts;

  // Events to the page of the current load, numbered from 1 (see
  // PAGE_CALL_PATH). Until that page makes its first call, events wait (its
  // script may not have run yet); then they go out in order.
  std::mutex events_mutex;
  std::uint64_t events_sent = 0;
  bool page_calling = false;
  std::deque<std::pair<std::string, std::string>> events_waiting;  // name and payload literals

  const std::thread::id main_thread = std::this_thread::get_id();  // the one that set GTK up
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  // The first paint: the view's first draw after its page's document was
  // committed, while the window is shown; for a hidden window, the page's
  // load. Jobs waiting for it then run on the main loop.
  bool document_committed = false;
  bool first_painted = false;
  std::vector<std::function<void()>> after_paint;
  // Should the page never paint (it could not load), the jobs run anyway.
  static constexpr guint PAINT_FALLBACK_SECONDS = 5;

  // The draw signal, the finished load of a hidden window and the fallback timer can each lead
  // here, and only the first counts. The flag is set and the list emptied before the jobs run, so
  // a job that calls after_first_paint gets its own job run at once and does not grow the list
  // being walked.
  void painted() {
    if (first_painted) return;
    first_painted = true;
    auto jobs = std::move(after_paint);
    after_paint.clear();
    for (auto& job : jobs) job();
  }

  void after_first_paint(std::function<void()> job) {
    // A missing or hidden window gives no paint to wait for, so the job runs right here, as it
    // does once the first paint is over.
    if (first_painted || !window || !gtk_widget_get_visible(window)) return job();
    // Only the first waiting job starts the timer, so the five seconds count from that one. The
    // list never fills again after `painted`, which makes one timer enough.
    if (after_paint.empty())
      g_timeout_add_seconds(PAINT_FALLBACK_SECONDS, [](gpointer self) -> gboolean {
        static_cast<Impl*>(self)->painted();
        return G_SOURCE_REMOVE;
      }, this);
    after_paint.push_back(std::move(job));
  }

  void quit_loop() {
    if (loop_running) {
      loop_running = false;
      gtk_main_quit();
    }
  }

  // The result comes back as JSON text; a value without a JSON form, such as undefined, becomes
  // "null", and a script that throws gives an error. `done` travels through the C callback on the
  // heap, and the unique_ptr there frees it on both paths. An empty `done` is allowed.
  void run_script(const std::string& script, std::function<void(ScriptResult)> done) {
    auto* cb = new std::function<void(ScriptResult)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
          std::unique_ptr<std::function<void(ScriptResult)>> f(static_cast<std::function<void(ScriptResult)>*>(p));
          GError* e = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &e);
          if (!v) {
            if (*f) (*f)(std::unexpected(error_text(e)));
            return;
          }
          char* json = jsc_value_to_json(v, 0);
          std::string text = json ? json : "null";
          g_free(json);
          g_object_unref(v);
          if (*f) (*f)(std::move(text));
        },
        cb);
  }

  // The flag is set first so that later requests go straight to the view. The queued scripts are
  // then sent in the order they were asked for. The flag is never cleared, so only the first
  // finished load has a queue to send.
  void loaded() {
    page_loaded = true;
    auto queued = std::move(queued_scripts);
    queued_scripts.clear();
    for (auto& [script, done] : queued) run_script(script, std::move(done));
  }

  explicit Impl(const config::Context& c) : ctx(c) {}

  fs::path data_dir() const { return fs::path(g_get_user_data_dir()) / ctx.config.identity.identifier; }

  // `serve` gives this same answer for an asset that is switched off, badly encoded, out of scope,
  // of unknown type or missing, so the page cannot tell these cases apart.
  void finish_not_found(WebKitURISchemeRequest* req) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
  }

  // Answers with `body` (taken over) and the headers, the type first.
  static void respond(WebKitURISchemeRequest* req, GBytes* body, int status, const char* reason,
                      std::vector<std::pair<std::string, std::string>> headers) {
    // Each wrapper takes its own reference: the stream on the bytes, the response on the stream,
    // the request on the response. The three releases at the end therefore give up only this
    // function's share, and WebKit can go on reading the body after it returns.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    // The first entry must be the content type, and an empty list would throw here.
    webkit_uri_scheme_response_set_content_type(res, headers.at(0).second.c_str());
    webkit_uri_scheme_response_set_status(res, static_cast<guint>(status), reason);
    // The headers replace the response's own, so they carry the type too.
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // The text is moved to the heap and lent to the GBytes, which saves copying a large body. GLib
  // deletes it when the last reference to the bytes is gone, possibly long after this call.
  static GBytes* owned_bytes(std::string bytes) {
    auto* held = new std::string(std::move(bytes));
    return g_bytes_new_with_free_func(held->data(), held->size(),
                                      [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  }

  void respond(WebKitURISchemeRequest* req, std::string bytes, std::string_view type) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", std::string(type)}};
    // The policy goes only with a type that is exactly "text/html"; the comparison covers the
    // whole string, parameters included.
    if (type == "text/html") headers.emplace_back("Content-Security-Policy", ctx.config.security.content_security_policy);
    respond(req, owned_bytes(std::move(bytes)), 200, "OK", std::move(headers));
  }

  static void refuse(WebKitURISchemeRequest* req, int status, const char* reason, std::string text) {
    respond(req, owned_bytes(std::move(text)), status, reason, {{"Content-Type", "text/plain; charset=utf-8"}});
  }

  // The body of a call, at most `limit` bytes; none when it is longer or
  // cannot be read.
  static std::optional<std::string> read_body(WebKitURISchemeRequest* req, std::size_t limit) {
    // A request without a body counts as an empty text and not as a failure; the parser then
    // decides about it.
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    std::string out;
    if (!in) return out;
    char buf[16384];
    bool ok = true;
    for (;;) {
      const gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      // Tested before appending, so `out` never grows past the limit. With a limit of 20000, a
      // block of 16384 followed by one of 3616 just fits, and a single byte more gives none.
      if (out.size() + static_cast<std::size_t>(n) > limit) {
        ok = false;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
    g_object_unref(in);
    if (!ok) return std::nullopt;
    return out;
  }

  // One call of the page: only from the application's own page in the main
  // frame; answered when the call is, from whichever thread that is.
  void page_call(WebKitURISchemeRequest* req) {
    // The checks run from cheap to costly: the method, then the sender, and only then are the body
    // read and parsed. Each one that fails answers with its own status and ends the request, so a
    // call reaches `calls` only when it is well formed and comes from the page itself.
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    if (!method || std::string_view(method) != "POST") return refuse(req, 405, "Method Not Allowed", "method not allowed");
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(req);
    const char* main_uri = webkit_web_view_get_uri(view);
    if (webkit_uri_scheme_request_get_web_view(req) != view || !main_uri ||
        !from_own_main_frame(config::PAGE_ORIGIN, main_uri, header(headers, "Origin"), header(headers, "Referer")))
      return refuse(req, 403, "Forbidden", "forbidden");
    auto body = read_body(req, PAGE_MESSAGE_BOUNDS.max_bytes);
    if (!body) return refuse(req, 413, "Payload Too Large", std::string(json_fault_text(JsonFault::too_large)));
    auto msg = parse_page_message(*body);
    if (!msg) return refuse(req, 400, "Bad Request", msg.error());
    if (!calls) return refuse(req, 503, "Service Unavailable", "no page calls");
    // Comes before the command is handed on, so events that waited for the page are numbered ahead
    // of any that the command itself causes.
    page_started_calling();
    // Keeps the request alive until its answer, which may come long after this function has
    // returned. `finish` releases it.
    g_object_ref(req);
    calls->handle(MAIN_WINDOW, true, std::move(msg->command), std::move(msg->args), [this, req](bool ok, Json value) {
      // The text is written here, on the answering thread, and then only handed on.
      auto text = std::make_shared<JsonText>(std::move(value));
      std::uint64_t events = 0;
      {
        std::lock_guard l(events_mutex);
        // The count goes out with the answer, so the page can tell whether events numbered before
        // it are still on their way. If the answer says 7 and the page has seen 5, then events 6
        // and 7 were sent first and have yet to arrive.
        events = events_sent;
      }
      auto finish = [req, text, ok, events] {
        // The bytes point into the shared text, so a reference to it is parked on the heap until
        // WebKit has finished with the body.
        auto* keep = new std::shared_ptr<JsonText>(text);
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) {
          delete static_cast<std::shared_ptr<JsonText>*>(p);
        }, keep);
        respond(req, bytes, 200, "OK",
                {{"Content-Type", std::string(ANSWER_TYPE)},
                 {"Cache-Control", "no-store"},
                 {std::string(OUTCOME_HEADER), std::string(ok ? RESOLVED : REJECTED)},
                 {std::string(EVENTS_HEADER), std::to_string(events)}});
        g_object_unref(req);
      };
      // WebKit objects may be touched only on the main thread. There the answer is sent at once;
      // from another thread it is queued.
      if (on_main_thread())
        finish();
      else
        gate->post(std::move(finish));
    });
  }

  // The page of this load has called: the events that waited for it go out.
  void page_started_calling() {
    // The lock is held through the whole loop, so an event sent by another thread meanwhile is
    // numbered after all the waiting ones and reaches the view later. `eval` can be called
    // directly because this runs on the main loop.
    std::lock_guard l(events_mutex);
    if (page_calling) return;
    page_calling = true;
    for (auto& [name, payload] : events_waiting) eval(event_script(++events_sent, name, payload));
    events_waiting.clear();
  }

  // A new document: its events are numbered afresh once it calls.
  void page_committed() {
    // Called when a load is committed, the point where the new document replaces the old one.
    // Events still waiting are not dropped: they go to the new document, starting again from
    // number 1.
    std::lock_guard l(events_mutex);
    page_calling = false;
    events_sent = 0;
  }

  void send_event(std::string name_literal, std::string payload_literal) {
    std::lock_guard l(events_mutex);
    if (!page_calling) {
      // Waiting events have no number yet, so dropping the oldest leaves no gap for the page to
      // notice. When a 65th event arrives the first is lost, and the other 64 later go out as 1 to
      // 64.
      if (events_waiting.size() == MAX_WAITING_EVENTS) events_waiting.pop_front();
      events_waiting.emplace_back(std::move(name_literal), std::move(payload_literal));
      return;
    }
    // Numbered and queued under the lock, so the page receives them in number order.
    gate->post([this, script = event_script(++events_sent, name_literal, payload_literal)] { eval(script); });
  }

  // The call path and the asset prefix are tested first, and whatever is left is looked up among
  // the embedded files. An embedded file whose path starts with either would therefore never be
  // served.
  void serve(WebKitURISchemeRequest* req) {
    const char* p = webkit_uri_scheme_request_get_path(req);
    std::string_view path = p ? p : "";
    if (path == PAGE_CALL_PATH) return page_call(req);
    if (path.starts_with(ASSET_ROUTE)) {
      if (!ctx.config.security.asset_protocol) return finish_not_found(req);
      // Decoding comes before the scope check, so that the check sees the path that will really be
      // opened and not an encoded spelling of it.
      auto decoded = config::percent_decode(path.substr(ASSET_ROUTE.size()));
      if (!decoded) return finish_not_found(req);
      auto real = config::resolve_asset(ctx.config.security.asset_scope, data_dir(), *decoded);
      if (!real) return finish_not_found(req);
      std::string bytes = read_file(*real);
      // The type is worked out from both the path and the bytes, which is why the file is read
      // first. A file without an accepted type is not served at all, even inside the scope.
      const auto type = config::asset_content_type(*real, bytes);
      if (!type) return finish_not_found(req);
      return respond(req, std::move(bytes), *type);
    }
    auto asset = assets::serve(path);
    if (!asset) return finish_not_found(req);
    respond(req, std::move(asset->bytes), asset->content_type);
  }

  // The application's icon in every size it is drawn in, for the window
  // manager (and, as the default, for any other window of the program).
  void set_window_icon(GtkWindow* w) {
    GList* list = nullptr;
    for (int size : ICON_SIZES)
      if (GdkPixbuf* p = icon_pixbuf(size)) list = g_list_append(list, p);
    // Sizes that fail to load are skipped; if none loads, the icon is left as it was. GTK takes
    // its own references to the pictures, so the list is released in full at the end.
    if (!list) return;
    gtk_window_set_icon_list(w, list);
    gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
  }

  void eval(const std::string& script) {
    // Does nothing when no view was built. No callback is given, so the script's result and errors
    // are not seen; use run_script when they matter.
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The scheme is registered before the view loads its first address, because that address uses
  // it. Without a configured main window nothing is built: `window` and `view` stay null, window
  // calls answer "no window" and scripts answer "no page".
  void build_window() {
    const config::WindowConfig* wc = config::window(ctx.config, MAIN_WINDOW);
    if (!wc) return;
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        web, std::string(config::PAGE_SCHEME).c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) { static_cast<Impl*>(self)->serve(req); }, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
    const std::string scheme(config::PAGE_SCHEME);
    // Registering the scheme as secure lets the page count as a secure origin, as it would over
    // HTTPS. CORS-enabled allows scripts to send requests to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Read only here, so a script added after the window is built is not injected. Each one runs
    // in every frame, before the document's own scripts.
    for (const auto& script : document_start_scripts) {
      WebKitUserScript* us =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, us);
      webkit_user_script_unref(us);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
    g_object_unref(web);
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, wc->javascript);
    webkit_settings_set_media_playback_requires_user_gesture(s, !wc->media_autoplay_without_gesture);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);

    // Returning TRUE means the decision has been made here, and FALSE leaves it to WebKit's
    // default. New windows are always refused, and a navigation goes on only when its address is
    // on the page's own origin.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         webkit_policy_decision_ignore(d);
                         return TRUE;
                       }
                       if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                         auto* nav = webkit_navigation_policy_decision_get_navigation_action(
                             WEBKIT_NAVIGATION_POLICY_DECISION(d));
                         const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
                         if (!same_origin(uri)) {
                           webkit_policy_decision_ignore(d);
                           return TRUE;
                         }
                       }
                       return FALSE;
                     }),
                     nullptr);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       // The commit is the dividing line between two documents. Restarting the
                       // numbers earlier would affect a page that can still call, and doing it
                       // later could wipe out the first call of the new one.
                       if (e == WEBKIT_LOAD_COMMITTED) {
                         impl->page_committed();
                         impl->document_committed = true;
                       }
                       if (e == WEBKIT_LOAD_FINISHED) {
                         impl->loaded();
                         // A hidden window is not drawn, so its finished load takes the place of
                         // the first paint.
                         if (!gtk_widget_get_visible(impl->window)) impl->painted();
                       }
                     }),
                     this);
    g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                             auto* impl = static_cast<Impl*>(self);
                             // Several draws may queue this before the idle job has run; `painted`
                             // ignores all but the first. Draws before the commit do not count, as
                             // they show no page yet.
                             if (impl->document_committed && !impl->first_painted)
                               // After the frame is out, not inside its drawing.
                               g_idle_add([](gpointer p) -> gboolean {
                                 static_cast<Impl*>(p)->painted();
                                 return G_SOURCE_REMOVE;
                               }, impl);
                             return FALSE;
                           }),
                           this);
    // The page's load goes first: starting the web process is the longest
    // wait of a start, and the window around the view is made meanwhile.
    const std::string url = std::string(config::PAGE_ORIGIN) + "/" + wc->url;
    webkit_web_view_load_uri(view, url.c_str());

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wc->title.c_str());
    set_window_icon(GTK_WINDOW(window));
    gtk_window_set_default_size(GTK_WINDOW(window), static_cast<gint>(wc->inner_size.width),
                                static_cast<gint>(wc->inner_size.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(wc->min_inner_size.width);
    hints.min_height = static_cast<gint>(wc->min_inner_size.height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), wc->resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), wc->decorations);
    gtk_window_set_role(GTK_WINDOW(window), wc->label.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // Made before the signals are connected, since the handlers below use `handle` without testing
    // it.
    handle = std::make_shared<MainWindow>(GTK_WINDOW(window));
    // The window is never destroyed by a close: kept open, it hides; let go,
    // the event loop ends and the process exits.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->handlers.close_requested && impl->handlers.close_requested(impl->handle)) return TRUE;
                       impl->quit_loop();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       // The snapshot is refreshed before the handler is told, so a handler that
                       // asks for the geometry gets the new one.
                       impl->handle->update();
                       if (impl->handlers.moved_or_resized) impl->handlers.moved_or_resized(impl->handle);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       // Records what the window manager really did, including changes the user
                       // made without this program. `minimized` is set nowhere else.
                       impl->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       impl->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       impl->handle->set_flags(impl->fullscreen, (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
                       return FALSE;
                     }),
                     this);
    if (!wc->zoom_hotkeys) {
      // Ctrl with plus, minus or zero never zooms the page.
      g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                         if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
                         // The equals key is listed because on many layouts it shares a key with
                         // plus. Returning TRUE stops the key press before it reaches the view.
                         switch (e->keyval) {
                           case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
                           case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
                             return TRUE;
                           default:
                             return FALSE;
                         }
                       }),
                       nullptr);
    }
    if (auto persistence = window_state::installed()) persistence->restore(handle);
    if (wc->visible) gtk_widget_show(window);
  }

  // Checks the label and that the window was built, but not the thread: callers run it inside
  // `gate->call`, which has already brought them to the main loop.
  std::expected<void, ShellError> need_main(std::string_view label) const {
    if (label != MAIN_WINDOW || !window) return std::unexpected(ShellError("no window " + std::string(label)));
    return {};
  }

};

GtkShell::GtkShell(const config::Context& context, int argc, char** argv) : impl_(std::make_unique<Impl>(context)) {
  // The arguments are copied before GTK starts, because gtk_init_check takes the options it knows
  // out of argc and argv. A restart passes on this complete copy.
  for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i]);
  // A missing display is only noted here and the constructor still finishes, so init_error() has
  // to be checked before `run`, which builds a window.
  if (!gtk_init_check(&argc, &argv)) impl_->init_error = "cannot open the display";
  g_set_prgname(context.config.identity.identifier.c_str());
  g_set_application_name(context.config.identity.product_name.c_str());
  impl_->notifier = std::make_unique<platform::LibnotifyNotifier>(context.config.identity.identifier);
}

// The gate is closed first, so that a thread waiting in a window call is answered with an error
// and does not reach a window that is being destroyed.
GtkShell::~GtkShell() {
  impl_->gate->close();
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

// The shell itself serves as the first eight facilities and its Impl holds the other four. All of
// them are borrowed pointers, valid only while the shell exists.
Facilities GtkShell::facilities() {
  return Facilities{this, this, this, this, this, this, this, this, impl_->notifier.get(), &impl_->wallpaper, &impl_->capture,
                    &impl_->media};
}

std::optional<std::string> GtkShell::init_error() const { return impl_->init_error; }

void GtkShell::set_page_calls(PageCalls* calls) { impl_->calls = calls; }
void GtkShell::set_window_handlers(WindowHandlers handlers) { impl_->handlers = std::move(handlers); }

void GtkShell::set_updater(std::shared_ptr<updater::Updater> updater) { impl_->updater = std::move(updater); }

// Gives null for any other label, and also before `run` has built the window.
std::shared_ptr<window_state::Window> GtkShell::window_handle(std::string_view label) {
  if (label != MAIN_WINDOW) return nullptr;
  return impl_->handle;
}

// For the main loop's thread: the view and the queue are used without a lock or the gate. Before
// the first load has finished the script waits in the queue. Without a view, `done` gets its error
// before this call returns.
void GtkShell::evaluate_when_loaded(std::string script, std::function<void(ScriptResult)> done) {
  if (!impl_->view) {
    if (done) done(std::unexpected(ShellError("no page")));
    return;
  }
  if (impl_->page_loaded)
    impl_->run_script(script, std::move(done));
  else
    impl_->queued_scripts.emplace_back(std::move(script), std::move(done));
}

// Setup runs after the window is built, so it can already use the window handle and make window
// calls. When setup fails the result is 1, and neither the loop nor `at_exit` runs.
int GtkShell::run(const std::function<std::expected<void, std::string>(GtkShell&)>& setup,
                  const std::function<void()>& at_exit) {
  impl_->build_window();
  install_theme_icons(impl_->ctx.config.identity.identifier);
  if (setup) {
    if (auto r = setup(*this); !r) {
      // The loop will now never run, so a thread that setup started and that waits in a window
      // call would wait for ever without this.
      impl_->gate->close();
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }
  // An exit asked for during setup is already queued and ends the loop at once.
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  // From here on other threads' window calls fail at once: the exit steps
  // join threads that may be waiting in one.
  impl_->gate->close();
  if (at_exit) at_exit();
  // The exit steps have stopped every task that shows notifications.
  impl_->notifier->stop();
  if (auto persistence = window_state::installed()) (void)persistence->save_all();
  if (impl_->restart) {
    fs::path exe;
    // The updater's configured executable comes first, and the path of the running program is the
    // fallback. Reaching the message below means the restart did not take place, and `run` then
    // returns normally with the exit code.
    if (impl_->updater) exe = impl_->updater->settings().executable;
    if (exe.empty()) {
      auto current = updater::current_executable();
      if (current) exe = *current;
    }
    const auto e = updater::restart(exe, impl_->argv);
    std::fprintf(stderr, "restart failed: %s\n", e.message.c_str());
  }
  return impl_->exit_code;
}

// May be called from any thread. The payload is encoded twice: an object such as {"a":1} first
// becomes its JSON text, and that text then becomes a quoted, escaped literal, "{\"a\":1}". The
// page thus receives a string and never runs the payload as code.
void GtkShell::emit(std::string_view event, const Json& payload) {
  // Both as string literals: the page parses the payload's text as JSON.
  impl_->send_event(dump_json(Json(std::string(event))), dump_json(Json(dump_json(payload))));
}

void GtkShell::add_document_start_script(std::string script) {
  impl_->document_start_scripts.push_back(std::move(script));
}

std::expected<fs::path, ShellError> GtkShell::app_data_dir() { return impl_->data_dir(); }

std::expected<void, ShellError> GtkShell::show_window(std::string_view label) {
  // Capturing by reference is sound here and in the calls below, because `call` returns only after
  // the lambda has run or has been cancelled for good.
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_widget_show(impl_->window);
    return {};
  });
}

std::expected<void, ShellError> GtkShell::hide_window(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_widget_hide(impl_->window);
    return {};
  });
}

std::expected<void, ShellError> GtkShell::unminimize_window(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    return {};
  });
}

std::expected<void, ShellError> GtkShell::focus_window(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_window_present(GTK_WINDOW(impl_->window));
    return {};
  });
}

void GtkShell::after_first_paint(std::function<void()> job) {
  // From another thread the job first moves to the main loop, where the paint state can be read
  // without a lock. It is dropped if the loop has ended by then.
  if (!impl_->on_main_thread())
    return impl_->gate->post([impl = impl_.get(), job = std::move(job)]() mutable { impl->after_first_paint(std::move(job)); });
  impl_->after_first_paint(std::move(job));
}

bool GtkShell::window_exists(std::string_view label) {
  return impl_->gate->call([&] { return label == MAIN_WINDOW && impl_->window != nullptr; });
}

std::expected<void, ShellError> GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(impl_->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(impl_->window));
    // Set at once, so that is_fullscreen answers with the requested state before the window
    // manager has reacted. The window-state event later replaces it with the actual one.
    impl_->fullscreen = fullscreen;
    return {};
  });
}

std::expected<void, ShellError> GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_window_set_keep_above(GTK_WINDOW(impl_->window), on_top ? TRUE : FALSE);
    return {};
  });
}

std::expected<bool, ShellError> GtkShell::is_fullscreen(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<bool, ShellError> {
    // The error is wrapped again because `r` holds no value type, while this result carries a
    // bool.
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return impl_->fullscreen;
  });
}

std::expected<bool, ShellError> GtkShell::is_visible(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return gtk_widget_is_visible(impl_->window) != FALSE;
  });
}

std::expected<bool, ShellError> GtkShell::is_minimized(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return impl_->minimized;
  });
}

std::expected<bool, ShellError> GtkShell::is_focused(std::string_view label) {
  return impl_->gate->call([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return gtk_window_is_active(GTK_WINDOW(impl_->window)) != FALSE;
  });
}

// Returns before the loop ends, even on the main thread, because the request is always queued.
// Callers must expect the code after it to keep running for a while.
void GtkShell::exit(int code) {
  impl_->gate->post([impl = impl_.get(), code] {
    impl->exit_code = code;
    impl->quit_loop();
  });
}

void GtkShell::restart() {
  impl_->gate->post([impl = impl_.get()] {
    impl->restart = true;
    impl->exit_code = 0;
    impl->quit_loop();
  });
}

std::expected<void, ShellError> GtkShell::create_tray(TraySpec spec) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    // There is at most one tray item, and a second request fails with the id of the first and
    // leaves it untouched.
    if (impl_->tray) return std::unexpected(ShellError("tray " + impl_->tray->id() + " exists"));
    tray::Options options;
    options.title = impl_->ctx.config.identity.product_name;
    // The application's icon: by its name in the icon theme (installed at
    // start) and as a picture for hosts that draw pixmaps.
    options.icon_name = impl_->ctx.config.identity.identifier;
    options.picture = icon_picture(TRAY_ICON_SIZE);
    auto item = tray::StatusNotifierItem::create(std::move(spec), std::move(options));
    if (!item) return std::unexpected(ShellError(item.error().message));
    impl_->tray = std::move(*item);
    return {};
  });
}

std::expected<void, ShellError> GtkShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  return impl_->gate->call([&]() -> std::expected<void, ShellError> {
    if (!impl_->tray || tray_id != impl_->tray->id()) return std::unexpected(ShellError("no tray " + std::string(tray_id)));
    impl_->tray->set_tooltip(std::move(text));
    return {};
  });
}

std::expected<bool, ShellError> GtkShell::autostart_is_enabled() { return platform::autostart::is_enabled(); }

std::expected<void, ShellError> GtkShell::autostart_enable() { return platform::autostart::enable(); }

std::expected<void, ShellError> GtkShell::autostart_disable() { return platform::autostart::disable(); }

std::expected<void, ShellError> GtkShell::open_url(std::string_view url) {
  // GIO takes C strings: text after a NUL would be dropped silently.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(ShellError("not a URI"));
  const std::string u(url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &e)) return std::unexpected(error_text(e));
  return {};
}

std::expected<void, ShellError> GtkShell::open_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(ShellError("not a path"));
  GFile* f = g_file_new_for_path(path.c_str());
  // Going through a URI lets GIO do the escaping, so that a space in a file name becomes %20 and
  // the path survives as one address.
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  auto r = open_url(uri);
  g_free(uri);
  return r;
}

// Asks the desktop's file manager over D-Bus to show the file selected in its folder. The call
// waits on the caller's own thread, at most 5000 milliseconds for the reply, so a slow file
// manager holds up that thread.
std::expected<void, ShellError> GtkShell::reveal_path(const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return std::unexpected(ShellError("not a path"));
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  GError* e = nullptr;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&b, "s", uri);
  g_free(uri);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(ass)", &b, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                              nullptr, &e);
    g_object_unref(bus);
    if (r) {
      g_variant_unref(r);
      return {};
    }
  } else {
    // On the other branch g_variant_new has consumed the builder; only here, where no message was
    // built, must it be cleared by hand.
    g_variant_builder_clear(&b);
  }
  if (e) g_error_free(e);
  // No file manager service: open the containing folder instead.
  return open_path(path.parent_path());
}

// Returns at once; the dialog opens later on the main loop, where `done` is also called. Once the
// loop has ended the request is dropped and `done` is not called.
void GtkShell::open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) {
  impl_->gate->post([impl = impl_.get(), options = std::move(options), done = std::move(done)] {
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(options.title.c_str(), impl->window ? GTK_WINDOW(impl->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Extensions are expected without their dot: "png" becomes the pattern "*.png".
        const std::string pattern = "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
    }
    // Runs a nested main loop until the user answers, so queued calls and events are still handled
    // while the dialog is open.
    const gint res = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
    // Cancelling is a success with no path, not an error, and so is an accepted dialog that yields
    // no file name.
    DialogResult result{std::nullopt};
    if (res == GTK_RESPONSE_ACCEPT) {
      char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
      if (file) {
        result = std::optional<fs::path>(fs::path(file));
        g_free(file);
      }
    }
    g_object_unref(dlg);
    if (done) done(std::move(result));
  });
}

void GtkShell::updater_check(std::function<void(UpdateCheckResult)> done) {
  auto u = impl_->updater;
  if (!u) {
    if (done) done(std::unexpected(ShellError("the self-updater is not configured")));
    return;
  }
  // The check blocks, so it runs on the task runtime, and `done` is called on that thread and not
  // on the main loop. The captured shared pointer keeps this updater alive for the whole check,
  // even if another one is set meanwhile.
  runtime::global().spawn_blocking([impl = impl_.get(), u, done = std::move(done)] {
    auto r = u->check();
    std::lock_guard l(impl->offered_mutex);
    if (!r) {
      if (done) done(std::unexpected(ShellError(r.error().message)));
      return;
    }
    // Stored even when empty, so a check that finds no update withdraws an earlier offer. A check
    // that failed returned above and leaves the earlier offer in place.
    impl->offered = *r;
    if (!*r) {
      if (done) done(std::optional<UpdateInfo>{});
      return;
    }
    const auto& rel = **r;
    UpdateInfo info{rel.current_version, rel.version, rel.date, rel.notes, rel.raw_json};
    if (done) done(std::optional<UpdateInfo>(std::move(info)));
  });
}

// Installs the release the last successful check offered; the caller cannot name another. Without
// an updater or an offer, `done` gets an error at once.
void GtkShell::updater_download_and_install(std::function<void(UpdateInstallResult)> done) {
  auto u = impl_->updater;
  std::optional<updater::Release> release;
  {
    std::lock_guard l(impl_->offered_mutex);
    // Copied under the lock, so the long download runs without holding it, and a new check may
    // replace the offer meanwhile without affecting this install.
    release = impl_->offered;
  }
  if (!u || !release) {
    if (done) done(std::unexpected(ShellError("no update has been offered")));
    return;
  }
  runtime::global().spawn_blocking([this, u, release = std::move(*release), done = std::move(done)] {
    // The page follows the download through these events.
    auto progress = [this](const updater::Progress& p) {
      // Called from the worker's thread, which `emit` allows: the event is numbered under its own
      // lock and handed to the main loop.
      emit("updater://download-progress", updater::progress_event(p));
    };
    auto r = u->download_and_install(release, progress);
    if (!done) return;
    if (!r)
      done(std::unexpected(ShellError(r.error().message)));
    else
      done({});
  });
}

std::vector<std::string> GtkShell::args() { return impl_->argv; }

}  // namespace qm::shell::gtk
