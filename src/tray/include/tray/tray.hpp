#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported as a com.canonical.dbusmenu object. The icon registers with
// org.kde.StatusNotifierWatcher; where no watcher runs yet, the program runs
// without a visible icon and registers as soon as a watcher appears (and
// again whenever the watcher restarts).
//
// Clicks: the host's Activate (the primary, left click) is reported to
// `on_icon` as a left-button click, released; ContextMenu (the host opens the
// exported menu itself), SecondaryActivate and Scroll report nothing. A chosen
// menu item is reported to `on_menu` with its id.
//
// Handlers run in the GLib main context that was the thread's default when
// `create` was called (the GTK main loop's, on the main thread). The other
// calls may come from any thread.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace qm::tray {

// An RGBA picture, rows top to bottom, 4 bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Options {
  std::string bus_address;  // empty: the session bus
  std::string title = "Quillmarsh";
  std::optional<Picture> picture;  // shown when `spec.with_icon` is set
  std::string icon_name;           // a themed icon name, for hosts that prefer names
};

struct TrayError {
  std::string message;
};
std::string_view code(const TrayError& e);  // "tray_error"

class StatusNotifierItem {
 public:
  // Connects to the bus, exports the item and its menu and starts looking for
  // a watcher. Fails only when the bus cannot be reached or the objects
  // cannot be exported.
  static std::expected<std::unique_ptr<StatusNotifierItem>, TrayError> create(shell::TraySpec spec,
                                                                             Options options = {});
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The tooltip text; none clears it. Hosts are told with NewToolTip.
  void set_tooltip(std::optional<std::string> text);
  std::optional<std::string> tooltip() const;

  const std::string& id() const;
  // The bus name the item is registered under ("org.kde.StatusNotifierItem-PID-N").
  std::string bus_name() const;
  // Whether a watcher accepted the registration.
  bool registered() const;

  struct State;

 private:
  explicit StatusNotifierItem(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

}  // namespace qm::tray
