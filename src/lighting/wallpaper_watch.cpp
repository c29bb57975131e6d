/*
 * Keeps the wallpaper's colours up to date on a background thread. The owner calls update
 * repeatedly: it starts or stops the thread as needed and returns the latest colours without
 * waiting for a picture to be decoded. The thread, in run, polls the file and puts new colours
 * into a locked slot, the only data both sides share.
 */
#include "lighting/wallpaper_watch.hpp"

#include <pthread.h>

#include <system_error>

namespace qm::lighting::wallpaper {

namespace fs = std::filesystem;

std::optional<Colours> Watcher::update(bool wanted) {
  if (!wanted) {
    if (stop_) {
      // The stop must be requested before the slot is cleared. The thread tests for it under the
      // same lock before storing, so colours stored earlier are cleared here and later ones are
      // not stored.
      stop_->request_stop();
      stop_.reset();
      if (auto g = slot_->lock()) (*g)->colours.reset();
    }
    return std::nullopt;
  }
  if (!stop_) {
    std::stop_source stop;
    // The thread gets its own copies and a share of the slot, so it does not refer back to the
    // Watcher. If the start fails, stop_ stays empty and the next call tries again.
    const bool started = owner_.start("lighting-wallpaper", [source = source_, poll = poll_, slot = slot_,
                                                              stop](std::stop_token owner_stop) mutable {
      // Two sides can end the thread, its owner and update(false). The callback joins them into
      // one token, so run has a single thing to watch.
      std::stop_callback forward(owner_stop, [&stop] { stop.request_stop(); });
      pthread_setname_np(pthread_self(), "lighting-wallpa");  // 15 bytes is the system's limit
      run(stop.get_token(), source, poll, slot);
    });
    if (started) stop_ = std::move(stop);
  }
  auto g = slot_->lock();
  if (!g) return std::nullopt;
  return (*g)->colours;
}

void run(std::stop_token stop, const Source& source, std::chrono::milliseconds poll,
         std::shared_ptr<Guarded<Watcher::Slot>> slot) {
  struct Seen {
    fs::path path;
    fs::file_time_type::rep time;  // ticks of the file clock
    std::uintmax_t size;
    bool operator==(const Seen&) const = default;
  };
  // The file last looked at. Path, time and size are compared together, so the costly decoding
  // happens only after one of them changes.
  std::optional<Seen> last;
  while (!stop.stop_requested()) {
    if (auto path = source.find_file()) {
      std::error_code ec1, ec2;
      const auto time = fs::last_write_time(*path, ec1);
      const auto size = fs::file_size(*path, ec2);
      // The file can vanish between being found and being examined. Then nothing is recorded, and
      // the next round tries again.
      if (!ec1 && !ec2) {
        Seen now{*path, time.time_since_epoch().count(), size};
        if (now != last) {
          auto colours = source.colours(*path);
          if (colours)
            if (auto g = slot->lock(); g && !stop.stop_requested()) (*g)->colours = std::move(*colours);
          // Recorded even when no colours came out, so that a picture that cannot be decoded is
          // not tried again on each poll while it stays the same.
          last = std::move(now);
        }
      }
    }
    runtime::sleep_for(poll, stop);
  }
}

}  // namespace qm::lighting::wallpaper
