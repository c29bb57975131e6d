#pragma once
// The tray icon: created once; its tooltip changed later by identifier.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace qm::shell {

struct TrayMenuItem {
  std::string id;    // reported to the menu handler
  std::string text;  // shown
  bool enabled = true;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;  // later calls find the icon by it
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;
  bool with_icon = true;  // the application's window icon as the picture, when there is one
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual std::expected<void, ShellError> create_tray(TraySpec spec) = 0;
  virtual std::expected<void, ShellError> set_tray_tooltip(std::string_view tray_id,
                                                           std::optional<std::string> text) = 0;
};

}  // namespace qm::shell
