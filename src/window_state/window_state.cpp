/*
 * Keeps a map from window label to geometry in step with a JSON file and puts saved geometry back
 * on windows as they appear. The file is read once, by whichever of restore and save_all comes
 * first; from then on the map in memory is what gets merged and written. A save collects live
 * windows under mutex_, questions them with no lock held, merges the answers under mutex_ again
 * and writes under write_mutex_. A version number taken at the merge stops an older snapshot from
 * replacing a newer one on disk.
 */
#include "window_state/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/runtime.hpp"

namespace qm::window_state {

namespace {

class RuntimeTimer : public Timer {
 public:
  // The timer waits on the I/O pool; the save (file writes, a round trip to
  // the GTK thread) runs on the blocking pool.
  void after(std::chrono::milliseconds delay, std::function<void()> f) override {
    runtime::global().after(delay, [f = std::move(f)]() mutable { runtime::global().spawn_blocking(std::move(f)); });
  }
};

// Gives no value for a missing key, a non-integer such as 800.5, or a number outside int:
// 3000000000 is refused here rather than narrowed to a wrong coordinate.
std::optional<int> int_field(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  const auto v = it->get<std::int64_t>();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

bool sane_size(const Rect& r) { return r.width > 0 && r.height > 0 && r.width <= 100000 && r.height <= 100000; }

StoreError io(std::string m) { return StoreError{StoreError::Kind::Io, std::move(m)}; }

std::mutex installed_mutex;
std::shared_ptr<Persistence> installed_persistence;

}  // namespace

std::shared_ptr<Timer> runtime_timer() { return std::make_shared<RuntimeTimer>(); }

std::string_view code(const StoreError& e) {
  (void)e;
  return "io_error";
}

std::map<std::string, State> load(const std::filesystem::path& file) {
  std::map<std::string, State> out;
  try {
    std::ifstream f(file, std::ios::binary);
    if (!f) return out;
    std::ostringstream s;
    s << f.rdbuf();
    auto doc = parse_json(s.str());
    if (!doc || !doc->is_object()) return out;
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      if (!it->is_object()) continue;
      auto x = int_field(*it, "x"), y = int_field(*it, "y");
      auto w = int_field(*it, "width"), h = int_field(*it, "height");
      auto m = it->find("maximized");
      if (!x || !y || !w || !h) continue;
      // A missing or non-boolean "maximized" counts as false and does not drop the entry, unlike a
      // bad coordinate or size.
      State st{Rect{*x, *y, *w, *h}, m != it->end() && m->is_boolean() && m->get<bool>()};
      if (!sane_size(st.rect)) continue;
      out.emplace(it.key(), st);
    }
  } catch (const std::exception&) {
    // Entries gathered before the exception are dropped too, so the caller gets a whole file's
    // worth or nothing.
    out.clear();
  }
  return out;
}

std::expected<void, StoreError> write(const std::filesystem::path& file, const std::map<std::string, State>& states) {
  std::string text;
  try {
    Json doc = Json::object();
    for (const auto& [label, st] : states) {
      doc[label] = {{"x", st.rect.x},
                    {"y", st.rect.y},
                    {"width", st.rect.width},
                    {"height", st.rect.height},
                    {"maximized", st.maximized}};
    }
    text = dump_json(doc);
  } catch (const std::exception&) {
    return std::unexpected(StoreError{StoreError::Kind::Encode, "cannot encode the window state"});
  }
  // A bare file name has an empty parent path, which could not be opened for the folder fsync
  // below.
  const auto dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
  std::string tmp = (dir / (file.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp replaces the X's inside tmp itself, so tmp holds the real name for the rename and
  // unlink. Being in the target's folder keeps the rename within one file system.
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(io(fmt::format("cannot create a temporary file: {}", std::strerror(errno))));
  const char* p = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (left > 0 && ok) {
    const ssize_t n = ::write(fd, p, left);
    // A signal before any byte was written is retried; a short write advances p and loops for the
    // rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(io(fmt::format("cannot write the window state: {}", std::strerror(e))));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

bool on_screen(const Rect& r, const std::vector<Rect>& work_areas) {
  if (!sane_size(r)) return false;
  if (work_areas.empty()) return true;
  // A 60 × 30 window needs all of its 60 × 30 visible, an 800 × 600 one just 100 × 50.
  const long need_w = std::min(r.width, 100), need_h = std::min(r.height, 50);
  for (const auto& a : work_areas) {
    // The sums are done in long so that a saved x near the int limit cannot overflow. On a
    // 1920-wide area at 0, an 800-wide window at x 1820 shows 100 pixels and passes; at 1850 it
    // shows 70 and fails. Without overlap the difference is zero or negative, below any need.
    const long left = std::max<long>(r.x, a.x), right = std::min<long>(long{r.x} + r.width, long{a.x} + a.width);
    const long top = std::max<long>(r.y, a.y), bottom = std::min<long>(long{r.y} + r.height, long{a.y} + a.height);
    if (right - left >= need_w && bottom - top >= need_h) return true;
  }
  return false;
}

Persistence::Persistence(std::filesystem::path file, std::shared_ptr<Timer> timer)
    : file_(std::move(file)), timer_(timer ? std::move(timer) : runtime_timer()) {}

void Persistence::restore(const std::shared_ptr<Window>& w) {
  if (!w) return;
  std::optional<State> saved;
  {
    std::lock_guard l(mutex_);
    if (!loaded_) {
      states_ = load(file_);
      loaded_ = true;
    }
    const auto label = w->label();
    // A new window with a label already in use takes over that label's slot.
    windows_[label] = w;
    if (auto it = states_.find(label); it != states_.end()) saved = it->second;
  }
  // The window is asked outside the lock: its calls may need the main loop.
  if (!saved || !on_screen(saved->rect, w->monitor_work_areas())) return;
  (void)w->set_geometry(saved->rect);
  // Maximizing comes after the normal geometry is set; a failure of either call is ignored.
  if (saved->maximized) (void)w->set_maximized(true);
}

std::shared_ptr<Window> Persistence::window(const std::string& label) {
  std::lock_guard l(mutex_);
  auto it = windows_.find(label);
  // The entry may outlive its window, in which case lock() gives null as well.
  return it == windows_.end() ? nullptr : it->second.lock();
}

void Persistence::forget(const std::string& label) {
  std::lock_guard l(mutex_);
  windows_.erase(label);
}

std::expected<void, StoreError> Persistence::save_all() {
  std::vector<std::shared_ptr<Window>> windows;
  {
    std::lock_guard l(mutex_);
    if (!loaded_) {
      // Without this, a save before any restore would write a file lacking the entries of windows
      // that are not open.
      states_ = load(file_);
      loaded_ = true;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (auto w = it->second.lock()) {
        // The strong reference keeps the window alive while it is questioned outside the lock.
        windows.push_back(std::move(w));
        ++it;
      } else {
        it = windows_.erase(it);
      }
    }
  }
  struct Seen {
    std::string label;
    Rect rect;
    bool maximized;
  };
  std::vector<Seen> seen;
  for (const auto& w : windows) {
    if (auto fs = w->is_fullscreen(); fs && *fs) continue;  // keeps the last saved entry
    auto geo = w->geometry();
    // A window that cannot report a usable size keeps its previous entry.
    if (!geo || !sane_size(*geo)) continue;
    auto max = w->is_maximized();
    seen.push_back(Seen{w->label(), *geo, max && *max});
  }
  std::map<std::string, State> copy;
  std::uint64_t version = 0;
  {
    std::lock_guard l(mutex_);
    for (const auto& s : seen) {
      // For a label not seen before this creates an entry of width 0, which is how the test below
      // recognises a first sighting; loaded entries have a positive width.
      auto& st = states_[s.label];
      // A maximized window keeps the normal geometry it had before; only a
      // window seen maximized for the first time records its current one.
      if (!s.maximized || st.rect.width <= 0) st.rect = s.rect;
      st.maximized = s.maximized;
    }
    copy = states_;
    // Numbered under the same lock as the copy, so a higher version means a later snapshot.
    version = ++version_;
  }
  std::lock_guard w(write_mutex_);
  // If saves 5 and 6 overlap and 6 writes first, 5 ends here and reports success.
  if (version < written_version_) return {};  // a newer state is already on disk
  auto r = write(file_, copy);
  // Raised on success alone, so a failed newer write does not keep an older waiting one from being
  // stored.
  if (r) written_version_ = version;
  return r;
}

void Persistence::save_soon(const std::shared_ptr<Window>& w, std::uint64_t generation) {
  std::weak_ptr<Persistence> self = weak_from_this();
  std::weak_ptr<Window> window = w;
  timer_->after(SAVE_DELAY, [self, window, generation] {
    try {
      // Moves numbered 5, 6 and 7 in quick succession start three timers; those of 5 and 6 find 7
      // and return, and the last one saves.
      if (save_generation.load() != generation) return;  // a newer move or resize saves later
      auto p = self.lock();
      if (!p) return;
      // If the window has gone meanwhile, the save still runs for the remaining ones.
      if (auto win = window.lock()) {
        if (auto fs = win->is_fullscreen(); fs && *fs) return;
      }
      (void)p->save_all();
    } catch (const std::exception&) {
      // a failed save is ignored
    }
  });
}

void install(std::shared_ptr<Persistence> p) {
  std::lock_guard l(installed_mutex);
  installed_persistence = std::move(p);
}

std::shared_ptr<Persistence> installed() {
  std::lock_guard l(installed_mutex);
  return installed_persistence;
}

void save_soon(const std::shared_ptr<Window>& w, std::uint64_t generation) {
  // The copied pointer keeps this persistence alive through the call even if install replaces it.
  if (auto p = installed()) p->save_soon(w, generation);
}

void save_soon(const std::string& label, std::uint64_t generation) {
  if (auto p = installed())
    if (auto w = p->window(label)) p->save_soon(w, generation);
}

}  // namespace qm::window_state
