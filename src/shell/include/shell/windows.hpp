#pragma once
// The application's windows, by label ("main" is the main window).
//
// Callable from any thread; the desktop shell hands each call to its main
// loop and waits for the answer. Once the main loop has ended (at exit),
// calls from other threads fail at once and never reach a window.
#include <expected>
#include <functional>
#include <string_view>

#include "shell/error.hpp"

namespace qm::shell {

class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::expected<void, ShellError> show_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> hide_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> unminimize_window(std::string_view label) = 0;
  virtual std::expected<void, ShellError> focus_window(std::string_view label) = 0;
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::expected<void, ShellError> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  // Keeps the window above the others (on) or lets it go back among them (off).
  virtual std::expected<void, ShellError> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual std::expected<bool, ShellError> is_fullscreen(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_visible(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_minimized(std::string_view label) = 0;
  virtual std::expected<bool, ShellError> is_focused(std::string_view label) = 0;
  // Runs `job` once, on the thread that runs the window, when the main
  // window has painted its page for the first time; at once when it already
  // has, when it is hidden, or when there is no window to paint.
  virtual void after_first_paint(std::function<void()> job) = 0;
};

}  // namespace qm::shell
