/*
 * Connects the tray, second starts and window events to two outcomes: the main window appears or
 * hides, or the process is asked to end. A second start, the tray's open item and a left click all
 * go through show_main_window, while the quit item calls exit directly. Closing the main window
 * consults a setting in the managed database to choose between hiding and a real close.
 */
#include <atomic>

#include "db/db.hpp"
#include "lib/lib.hpp"
#include "settings/settings.hpp"

namespace qm::lib {

void show_main_window(AppHandle& app) {
  auto& windows = app.windows();
  if (!windows.window_exists(shell::MAIN_WINDOW)) return;
  (void)windows.show_window(shell::MAIN_WINDOW);
  (void)windows.unminimize_window(shell::MAIN_WINDOW);
  (void)windows.focus_window(shell::MAIN_WINDOW);
}

void on_second_instance(AppHandle& app, std::vector<std::string>, std::string) { show_main_window(app); }

std::expected<void, shell::ShellError> build_tray(AppHandle& app) {
  shell::TraySpec spec;
  spec.id = std::string(TRAY_ID);
  spec.tooltip = std::string(TRAY_TOOLTIP);
  spec.menu = {
      shell::TrayMenuItem{std::string(MENU_OPEN), std::string(MENU_OPEN_TEXT), true},
      shell::TrayMenuItem{std::string(MENU_QUIT), std::string(MENU_QUIT_TEXT), true},
  };
  // A left click is left to on_tray_icon_event, which shows the window; opening the menu as well
  // would make one click do two things.
  spec.menu_on_left_click = false;
  spec.with_icon = true;
  // The callbacks keep a bare pointer, so the AppHandle must outlive the tray icon.
  AppHandle* handle = &app;
  spec.on_menu = [handle](std::string_view id) { on_tray_menu_event(*handle, id); };
  spec.on_icon = [handle](const shell::TrayIconEvent& e) { on_tray_icon_event(*handle, e); };
  return app.tray().create_tray(std::move(spec));
}

void on_tray_menu_event(AppHandle& app, std::string_view item_id) {
  if (item_id == MENU_OPEN) {
    show_main_window(app);
  } else if (item_id == MENU_QUIT) {
    app.process().exit(0);
  }
}

void on_tray_icon_event(AppHandle& app, const shell::TrayIconEvent& event) {
  // Pressing and releasing the button are separate states; reacting only to the release shows the
  // window once per click.
  if (event.kind == shell::TrayIconEvent::Kind::Click && event.button == shell::MouseButton::Left &&
      event.state == shell::ButtonState::Up)
    show_main_window(app);
}

namespace {

// Update notifications on, or unknown: the main window only hides.
bool keeps_running_in_tray(AppHandle& app) {
  auto db = app.try_state<db::Db>();
  if (!db) return true;
  // value_or covers a read that failed; a successful read of false still lets the window close.
  return settings::read_bool(*db, "update_notifications", true).value_or(true);
}

}  // namespace

CloseDecision on_window_event(AppHandle& app, const std::shared_ptr<window_state::Window>& window,
                              WindowEvent event) {
  switch (event) {
    case WindowEvent::Moved:
    case WindowEvent::Resized: {
      // fetch_add returns the old value, so the 1 makes `generation` the number just stored: a
      // counter at 7 becomes 8 and this event carries 8.
      const std::uint64_t generation = window_state::save_generation.fetch_add(1) + 1;
      window_state::save_soon(window, generation);
      return CloseDecision::Proceed;
    }
    case WindowEvent::CloseRequested: {
      // Without a window, or for one with another label, the close goes ahead whatever the setting
      // says.
      if (!window || window->label() != shell::MAIN_WINDOW) return CloseDecision::Proceed;
      if (!keeps_running_in_tray(app)) return CloseDecision::Proceed;
      (void)app.windows().hide_window(shell::MAIN_WINDOW);
      return CloseDecision::Prevent;
    }
    // The remaining events are listed instead of using a default, so a compiler's switch warning
    // can point out a newly added one.
    case WindowEvent::Focused:
    case WindowEvent::ScaleFactorChanged:
    case WindowEvent::ThemeChanged:
    case WindowEvent::DragDrop:
    case WindowEvent::Destroyed:
      break;
  }
  return CloseDecision::Proceed;
}

}  // namespace qm::lib
