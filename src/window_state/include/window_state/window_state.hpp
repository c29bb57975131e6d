#pragma once
// Window-state persistence: the size, position and maximized state of every
// window, kept in ".window-state.json" in the application data folder.
// Restored when a window is created, saved at exit and, debounced, after the
// last of a run of moves and resizes (`save_soon`). Fullscreen, visibility and
// decorations are neither saved nor restored.
//
// The window is reached through `Window`, which the GTK shell implements on
// its windows and tests implement with a fake; time through `Timer`, which is
// the task runtime in the program and a virtual clock in tests.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qm::window_state {

// The store file's name in the application data folder.
inline constexpr const char* STORE_FILE = ".window-state.json";

// How long after the last move or resize the state is saved.
inline constexpr std::chrono::milliseconds SAVE_DELAY{500};

// Bumped by every move or resize of any window (atomic increment only); a
// scheduled save carries the value its own event produced and is skipped
// when a newer event has bumped it since.
inline std::atomic<std::uint64_t> save_generation{0};

// Outer position and inner size, in the desktop's logical pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct State {
  Rect rect;  // the normal (not maximized) geometry
  bool maximized = false;
  friend bool operator==(const State&, const State&) = default;
};

using WindowError = std::string;

// Called from the main thread (restore) and from the task runtime (saves):
// an implementation answers the queries from state it keeps up to date on
// its own thread, without waiting for that thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::expected<Rect, WindowError> geometry() = 0;
  virtual std::expected<void, WindowError> set_geometry(const Rect& r) = 0;
  virtual std::expected<bool, WindowError> is_fullscreen() = 0;
  virtual std::expected<bool, WindowError> is_maximized() = 0;
  virtual std::expected<void, WindowError> set_maximized(bool maximized) = 0;
  // The work areas of the monitors (without panels); empty when unknown.
  virtual std::vector<Rect> monitor_work_areas() = 0;
};

class Timer {
 public:
  virtual ~Timer() = default;
  // Runs `f` once after `delay`, on some thread other than the caller's stack.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> f) = 0;
};

// The task runtime's timers (the program's default).
std::shared_ptr<Timer> runtime_timer();

struct StoreError {
  enum class Kind { Io, Encode };
  Kind kind = Kind::Io;
  std::string message;
};
std::string_view code(const StoreError& e);  // "io_error"

// Reads the store file; an absent or unreadable file, or unusable entries, give
// no entries (never an error).
std::map<std::string, State> load(const std::filesystem::path& file);

// Writes the store file atomically: a temporary file beside it, fsync, rename,
// fsync of the folder.
std::expected<void, StoreError> write(const std::filesystem::path& file, const std::map<std::string, State>& states);

// Whether a saved rectangle is usable on the current monitors: a sane size and
// a part of the window (at least 100 × 50, or all of a smaller one) inside one
// work area. With no work areas known, any sane size passes.
bool on_screen(const Rect& r, const std::vector<Rect>& work_areas);

// Create it with std::make_shared: scheduled saves hold it weakly.
class Persistence : public std::enable_shared_from_this<Persistence> {
 public:
  Persistence(std::filesystem::path file, std::shared_ptr<Timer> timer = runtime_timer());

  const std::filesystem::path& file() const { return file_; }

  // At window creation: applies the saved state of the window's label unless
  // it is missing, unreadable or off-screen, and starts tracking the window.
  void restore(const std::shared_ptr<Window>& w);

  // The tracked window of this label, or null.
  std::shared_ptr<Window> window(const std::string& label);

  // Stops tracking a window (destroyed); its saved entry stays.
  void forget(const std::string& label);

  // Saves the state of every tracked window (at exit, and from `save_soon`).
  // A fullscreen window keeps its last saved entry.
  std::expected<void, StoreError> save_all();

  // 500 ms from now: unless `save_generation` has moved past `generation`
  // or the window is fullscreen, `save_all`. Failures are ignored.
  void save_soon(const std::shared_ptr<Window>& w, std::uint64_t generation);

 private:
  std::filesystem::path file_;
  std::shared_ptr<Timer> timer_;
  std::mutex mutex_;  // guards the fields below and serialises writes
  std::map<std::string, std::weak_ptr<Window>> windows_;
  std::map<std::string, State> states_;  // what the file holds / will hold
  bool loaded_ = false;
  std::uint64_t version_ = 0;
  std::mutex write_mutex_;  // one writer at a time; guards written_version_
  std::uint64_t written_version_ = 0;
};

// The process's persistence, set once by the shell at start-up.
void install(std::shared_ptr<Persistence> p);
std::shared_ptr<Persistence> installed();

// The window-event handler's call: `save_soon` on the installed persistence
// (nothing when none is installed).
void save_soon(const std::shared_ptr<Window>& w, std::uint64_t generation);
// The same for the tracked window of `label` (nothing when it is not tracked).
void save_soon(const std::string& label, std::uint64_t generation);

}  // namespace qm::window_state
