#pragma once
// The application handle: the shell's facilities plus the managed state that setup
// creates (the database, the pending sign-in, the lighting handle, the remote
// service) and the owner of the application's background threads. Commands
// and background tasks reach state by type through it.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/json.hpp"
#include "core/tasks.hpp"
#include "shell/shell.hpp"

namespace qm {

class AppHandle {
 public:
  // The shell's facilities; a facility left out is the absent one.
  explicit AppHandle(shell::Facilities facilities) : f_(facilities.complete()) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The shell's facilities (see shell/shell.hpp).
  shell::Events& events() const { return *f_.events; }
  shell::Windows& windows() const { return *f_.windows; }
  shell::Tray& tray() const { return *f_.tray; }
  shell::Opener& opener() const { return *f_.opener; }
  shell::Dialog& dialog() const { return *f_.dialog; }
  shell::Autostart& autostart() const { return *f_.autostart; }
  shell::Updater& updater() const { return *f_.updater; }
  shell::Process& process() const { return *f_.process; }
  platform::Notifier& notifier() const { return *f_.notifier; }
  platform::DesktopWallpaper& wallpaper() const { return *f_.wallpaper; }
  platform::ScreenCapture& capture() const { return *f_.capture; }
  platform::MediaSessions& media() const { return *f_.media; }
  const shell::Facilities& facilities() const { return f_; }

  void emit(std::string_view event, const Json& payload) const { f_.events->emit(event, payload); }

  // The application's own background threads (quit-on-play, ...): each gets
  // a stop token; the exit step stops and joins them, and so does the
  // handle's end, before the managed state goes.
  runtime::Tasks& tasks() { return tasks_; }

  // Registers state of type T; false when a T is already managed (the first stays).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock l(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state))).second;
  }

  // The managed T, or null when setup has not made it managed yet.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::shared_lock l(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  const shell::Facilities f_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  runtime::Tasks tasks_;  // last: stopped and joined first
};

}  // namespace qm
