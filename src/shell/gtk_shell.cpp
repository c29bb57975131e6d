#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "assets/assets.hpp"
#include "config/asset_scope.hpp"

namespace qm::shell::gtk {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ASSET_ROUTE = "/__qm/asset/";
constexpr const char* MESSAGE_HANDLER = "quillmarsh";

// Runs `f` on the main loop's thread and waits for its result.
template <class F>
auto on_main(F f) -> decltype(f()) {
  using R = decltype(f());
  if (g_main_context_is_owner(g_main_context_default())) return f();
  struct Call {
    F f;
    std::promise<R> done;
  };
  auto* call = new Call{std::move(f), {}};
  auto fut = call->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Call*>(p);
        if constexpr (std::is_void_v<R>) {
          c->f();
          c->done.set_value();
        } else {
          c->done.set_value(c->f());
        }
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer p) { delete static_cast<Call*>(p); });
  return fut.get();
}

// Queues `f` on the main loop without waiting.
void post(std::function<void()> f) {
  auto* p = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<std::function<void()>*>(d))();
        return G_SOURCE_REMOVE;
      },
      p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

std::string error_text(GError* e) {
  std::string s = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return s;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A JSON text inside a script: escape the two line separators JSON allows.
std::string js_json(const Json& j) {
  std::string s = dump_json(j);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool same_origin(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  const std::string_view origin = config::PAGE_ORIGIN;
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace

std::string autostart_entry(std::string_view name, std::string_view exec_path) {
  std::string exec;
  for (char c : exec_path) {
    // Desktop-entry quoting of the program path.
    if (c == '"' || c == '`' || c == '$' || c == '\\') exec.push_back('\\');
    exec.push_back(c);
  }
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=\"" + exec +
         "\" --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

struct GtkShell::Impl {
  const config::Context& ctx;
  std::vector<std::string> argv;
  PageCalls* calls = nullptr;
  WindowHandlers handlers;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool minimized = false;
  int exit_code = 0;
  bool restart = false;
  bool loop_running = false;
  AppIndicator* indicator = nullptr;
  std::string tray_id;
  TraySpec tray;

  explicit Impl(const config::Context& c) : ctx(c) {}

  fs::path data_dir() const { return fs::path(g_get_user_data_dir()) / ctx.config.identity.identifier; }

  void finish_not_found(WebKitURISchemeRequest* req) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
  }

  void respond(WebKitURISchemeRequest* req, std::string bytes, std::string_view type) {
    auto* held = new std::string(std::move(bytes));
    GBytes* gb = g_bytes_new_with_free_func(held->data(), held->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
    const std::string ct(type);
    webkit_uri_scheme_response_set_content_type(res, ct.c_str());
    webkit_uri_scheme_response_set_status(res, 200, "OK");
    // The headers replace the response's own, so they carry the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", ct.c_str());
    if (type == "text/html")
      soup_message_headers_append(headers, "Content-Security-Policy", ctx.config.security.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(res, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, res);
    g_object_unref(res);
    g_object_unref(stream);
    g_bytes_unref(gb);
  }

  void serve(WebKitURISchemeRequest* req) {
    const char* p = webkit_uri_scheme_request_get_path(req);
    std::string_view path = p ? p : "";
    if (path.starts_with(ASSET_ROUTE)) {
      if (!ctx.config.security.asset_protocol) return finish_not_found(req);
      auto decoded = config::percent_decode(path.substr(ASSET_ROUTE.size()));
      if (!decoded) return finish_not_found(req);
      auto real = config::resolve_asset(ctx.config.security.asset_scope, data_dir(), *decoded);
      if (!real) return finish_not_found(req);
      std::string bytes = read_file(*real);
      const auto type = assets::content_type(real->string(), bytes);
      return respond(req, std::move(bytes), type);
    }
    auto asset = assets::serve(path);
    if (!asset) return finish_not_found(req);
    respond(req, std::move(asset->bytes), asset->content_type);
  }

  void eval(const std::string& script) {
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void on_message(const std::string& text) {
    // Only the app's own page (no frames are allowed by its policy) may call.
    if (!same_origin(webkit_web_view_get_uri(view))) return;
    auto msg = parse_page_message(text);
    if (!msg || !calls) return;
    const std::int64_t id = msg->id;
    calls->handle(MAIN_WINDOW, true, std::move(msg->command), std::move(msg->args), [this, id](bool ok, Json value) {
      std::string script = "window.__quillmarsh&&window.__quillmarsh.reply(" + std::to_string(id) + "," +
                           (ok ? "true" : "false") + "," + js_json(value) + ")";
      post([this, script = std::move(script)] { eval(script); });
    });
  }

  void build_window() {
    const config::WindowConfig* wc = config::window(ctx.config, MAIN_WINDOW);
    if (!wc) return;
    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        web, std::string(config::PAGE_SCHEME).c_str(),
        [](WebKitURISchemeRequest* req, gpointer self) { static_cast<Impl*>(self)->serve(req); }, this, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web);
    const std::string scheme(config::PAGE_SCHEME);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::quillmarsh",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       JSCValue* v = webkit_javascript_result_get_js_value(r);
                       G_GNUC_END_IGNORE_DEPRECATIONS
                       if (!jsc_value_is_string(v)) return;
                       char* s = jsc_value_to_string(v);
                       static_cast<Impl*>(self)->on_message(s ? s : "");
                       g_free(s);
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler(ucm, MESSAGE_HANDLER);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm, nullptr));
    g_object_unref(web);
    g_object_unref(ucm);
    WebKitSettings* s = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_javascript(s, wc->javascript);
    webkit_settings_set_media_playback_requires_user_gesture(s, !wc->media_autoplay_without_gesture);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);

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

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wc->title.c_str());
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

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->handlers.close_requested && impl->handlers.close_requested(MAIN_WINDOW)) return TRUE;
                       impl->loop_running = false;
                       gtk_main_quit();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       if (impl->handlers.moved_or_resized) impl->handlers.moved_or_resized(MAIN_WINDOW);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer self) -> gboolean {
                       auto* impl = static_cast<Impl*>(self);
                       impl->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       impl->minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                       return FALSE;
                     }),
                     this);
    if (!wc->zoom_hotkeys) {
      // Ctrl with plus, minus or zero never zooms the page.
      g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer) -> gboolean {
                         if (!(e->state & GDK_CONTROL_MASK)) return FALSE;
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
    const std::string url = std::string(config::PAGE_ORIGIN) + "/" + wc->url;
    webkit_web_view_load_uri(view, url.c_str());
    if (wc->visible) gtk_widget_show(window);
  }

  std::expected<void, ShellError> need_main(std::string_view label) const {
    if (label != MAIN_WINDOW || !window) return std::unexpected(ShellError("no window " + std::string(label)));
    return {};
  }

  fs::path autostart_file() const {
    return fs::path(g_get_user_config_dir()) / "autostart" / (ctx.config.identity.identifier + ".desktop");
  }
};

GtkShell::GtkShell(const config::Context& context, int argc, char** argv) : impl_(std::make_unique<Impl>(context)) {
  for (int i = 0; i < argc; ++i) impl_->argv.emplace_back(argv[i]);
  gtk_init(&argc, &argv);
  g_set_prgname(context.config.identity.identifier.c_str());
  g_set_application_name(context.config.identity.product_name.c_str());
}

GtkShell::~GtkShell() {
  if (impl_->window) gtk_widget_destroy(impl_->window);
}

void GtkShell::set_page_calls(PageCalls* calls) { impl_->calls = calls; }
void GtkShell::set_window_handlers(WindowHandlers handlers) { impl_->handlers = std::move(handlers); }

int GtkShell::run(const std::function<std::expected<void, std::string>(GtkShell&)>& setup) {
  impl_->build_window();
  if (setup) {
    if (auto r = setup(*this); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }
  impl_->loop_running = true;
  gtk_main();
  if (impl_->restart) {
    std::vector<char*> args;
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    args.push_back(exe.data());
    for (std::size_t i = 1; i < impl_->argv.size(); ++i) args.push_back(impl_->argv[i].data());
    args.push_back(nullptr);
    GError* e = nullptr;
    if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &e))
      std::fprintf(stderr, "restart failed: %s\n", error_text(e).c_str());
  }
  return impl_->exit_code;
}

void GtkShell::emit(std::string_view event, const Json& payload) {
  std::string script = "window.__quillmarsh&&window.__quillmarsh.event(" + js_json(Json(std::string(event))) + "," +
                       js_json(payload) + ")";
  post([impl = impl_.get(), script = std::move(script)] { impl->eval(script); });
}

std::expected<fs::path, ShellError> GtkShell::app_data_dir() { return impl_->data_dir(); }

std::expected<void, ShellError> GtkShell::show_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_widget_show(impl_->window);
    return {};
  });
}

std::expected<void, ShellError> GtkShell::hide_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_widget_hide(impl_->window);
    return {};
  });
}

std::expected<void, ShellError> GtkShell::unminimize_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_window_deiconify(GTK_WINDOW(impl_->window));
    return {};
  });
}

std::expected<void, ShellError> GtkShell::focus_window(std::string_view label) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    gtk_window_present(GTK_WINDOW(impl_->window));
    return {};
  });
}

bool GtkShell::window_exists(std::string_view label) {
  return on_main([&] { return label == MAIN_WINDOW && impl_->window != nullptr; });
}

std::expected<void, ShellError> GtkShell::set_fullscreen(std::string_view label, bool fullscreen) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (auto r = impl_->need_main(label); !r) return r;
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(impl_->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(impl_->window));
    impl_->fullscreen = fullscreen;
    return {};
  });
}

std::expected<bool, ShellError> GtkShell::is_fullscreen(std::string_view label) {
  return on_main([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return impl_->fullscreen;
  });
}

std::expected<bool, ShellError> GtkShell::is_visible(std::string_view label) {
  return on_main([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return gtk_widget_is_visible(impl_->window) != FALSE;
  });
}

std::expected<bool, ShellError> GtkShell::is_minimized(std::string_view label) {
  return on_main([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return impl_->minimized;
  });
}

std::expected<bool, ShellError> GtkShell::is_focused(std::string_view label) {
  return on_main([&]() -> std::expected<bool, ShellError> {
    if (auto r = impl_->need_main(label); !r) return std::unexpected(r.error());
    return gtk_window_is_active(GTK_WINDOW(impl_->window)) != FALSE;
  });
}

void GtkShell::exit(int code) {
  post([impl = impl_.get(), code] {
    impl->exit_code = code;
    if (impl->loop_running) {
      impl->loop_running = false;
      gtk_main_quit();
    }
  });
}

void GtkShell::restart() {
  post([impl = impl_.get()] {
    impl->restart = true;
    impl->exit_code = 0;
    if (impl->loop_running) {
      impl->loop_running = false;
      gtk_main_quit();
    }
  });
}

std::expected<void, ShellError> GtkShell::create_tray(TraySpec spec) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (impl_->indicator) return std::unexpected(ShellError("tray " + impl_->tray_id + " exists"));
    impl_->tray = std::move(spec);
    impl_->tray_id = impl_->tray.id;
    const std::string indicator_id = impl_->ctx.config.identity.identifier + "." + impl_->tray.id;
    AppIndicator* ind =
        app_indicator_new(indicator_id.c_str(), "input-gaming", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!ind) return std::unexpected(ShellError("cannot create the tray icon"));
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : impl_->tray.menu) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
      if (!mi) return std::unexpected(ShellError("cannot create the menu item " + item.id));
      gtk_widget_set_sensitive(mi, item.enabled);
      g_object_set_data_full(G_OBJECT(mi), "qm-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* m, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(m), "qm-id"));
                         if (impl->tray.on_menu && id) impl->tray.on_menu(id);
                       }),
                       impl_.get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(ind, GTK_MENU(menu));
    app_indicator_set_title(ind, impl_->tray.tooltip.c_str());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    impl_->indicator = ind;
    return {};
  });
}

std::expected<void, ShellError> GtkShell::set_tray_tooltip(std::string_view tray_id, std::optional<std::string> text) {
  return on_main([&]() -> std::expected<void, ShellError> {
    if (!impl_->indicator || tray_id != impl_->tray_id)
      return std::unexpected(ShellError("no tray " + std::string(tray_id)));
    impl_->tray.tooltip = text.value_or("");
    app_indicator_set_title(impl_->indicator, impl_->tray.tooltip.c_str());
    return {};
  });
}

std::expected<bool, ShellError> GtkShell::autostart_is_enabled() {
  std::error_code ec;
  const bool exists = fs::exists(impl_->autostart_file(), ec);
  if (ec) return std::unexpected(ShellError(ec.message()));
  return exists;
}

std::expected<void, ShellError> GtkShell::autostart_enable() {
  std::error_code ec;
  const fs::path file = impl_->autostart_file();
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(ShellError(ec.message()));
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ShellError(ec.message()));
  std::ofstream out(file, std::ios::trunc);
  out << autostart_entry(impl_->ctx.config.identity.product_name, exe.string());
  if (!out) return std::unexpected(ShellError("cannot write " + file.string()));
  return {};
}

std::expected<void, ShellError> GtkShell::autostart_disable() {
  std::error_code ec;
  fs::remove(impl_->autostart_file(), ec);
  if (ec) return std::unexpected(ShellError(ec.message()));
  return {};
}

std::expected<void, ShellError> GtkShell::open_url(std::string_view url) {
  const std::string u(url);
  GError* e = nullptr;
  if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &e)) return std::unexpected(error_text(e));
  return {};
}

std::expected<void, ShellError> GtkShell::open_path(const fs::path& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  g_object_unref(f);
  auto r = open_url(uri);
  g_free(uri);
  return r;
}

std::expected<void, ShellError> GtkShell::reveal_path(const fs::path& path) {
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
    g_variant_builder_clear(&b);
  }
  if (e) g_error_free(e);
  // No file manager service: open the containing folder instead.
  return open_path(path.parent_path());
}

void GtkShell::open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) {
  post([impl = impl_.get(), options = std::move(options), done = std::move(done)] {
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(options.title.c_str(), impl->window ? GTK_WINDOW(impl->window) : nullptr,
                                    GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        const std::string pattern = "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dlg), filter);
    }
    const gint res = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg));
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
  if (done) done(std::unexpected(ShellError("the self-updater is not available in this build")));
}

void GtkShell::updater_download_and_install(std::function<void(UpdateInstallResult)> done) {
  if (done) done(std::unexpected(ShellError("the self-updater is not available in this build")));
}

std::vector<std::string> GtkShell::args() { return impl_->argv; }

}  // namespace qm::shell::gtk
