#pragma once
// The wallpaper watcher: a thread ("lighting-wallpaper") that follows the
// desktop wallpaper's colours for the wallpaper effect and for Govee lights
// set to follow the wallpaper. It looks at the wallpaper file every 2 s and
// decodes it only when its path, modification time or size changed. The
// manager starts and stops it through one call per turn (`Watcher::update`).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/guarded.hpp"
#include "core/tasks.hpp"
#include "lighting/backend.hpp"

namespace qm::lighting::wallpaper {

inline constexpr std::chrono::milliseconds POLL_INTERVAL{2000};

using Colours = std::vector<Rgb>;

// Where the watcher gets the wallpaper: the file (none without one) and its
// colours (none when it does not decode). Both block; both are called on
// the watcher's thread only.
struct Source {
  std::function<std::optional<std::filesystem::path>()> find_file;
  std::function<std::optional<Colours>(const std::filesystem::path&)> colours;
};

class Watcher {
 public:
  Watcher(Source source, runtime::Tasks& owner, std::chrono::milliseconds poll = POLL_INTERVAL)
      : source_(std::move(source)), owner_(owner), poll_(poll) {}
  ~Watcher() { (void)update(false); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Wanted: starts the thread when none runs; not wanted: stops a running
  // one and empties the colours. The latest colours when wanted (none
  // before the first file was read), none otherwise.
  std::optional<Colours> update(bool wanted);

  struct Slot {
    std::optional<Colours> colours;
  };

 private:
  Source source_;
  runtime::Tasks& owner_;
  std::chrono::milliseconds poll_;
  std::optional<std::stop_source> stop_;
  std::shared_ptr<Guarded<Slot>> slot_ = std::make_shared<Guarded<Slot>>();
};

// The thread's body (exposed for tests): runs until `stop` is requested.
void run(std::stop_token stop, const Source& source, std::chrono::milliseconds poll,
         std::shared_ptr<Guarded<Watcher::Slot>> slot);

}  // namespace qm::lighting::wallpaper
