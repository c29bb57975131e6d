/*
 * Simulates HID devices in memory, with one State shared by the fake and the handles it opens, so
 * handles keep working after the fake is gone. Scripting calls edit a DeviceData found by path;
 * open adds a HandleData to it and wraps both in a FakeDevice. Pushed reports and replies to
 * writes go into the handles' queues, while stream reports are worked out from the clock at read
 * time. State's mutex guards all this and is released around sleeps and responder calls. Unplugged
 * devices stay in the list, so the inspection methods still count them.
 */
#include "support/fake_hid.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace qm::test {

using platform::hid::DeviceInfo;
using platform::hid::Error;
using platform::hid::ErrorKind;
using Time = std::chrono::steady_clock::time_point;

namespace {

// The kernel keeps this many input reports per open hidraw node.
constexpr std::int64_t STREAM_BACKLOG = 64;

struct HandleData {
  std::deque<FakeHid::Report> queue;
  // The stream time already consumed: set when the handle opens and moved on by one period for
  // each stream report read.
  Time stream_from{};
  // Atomic because the end of a call lowers it without taking the mutex.
  std::atomic<int> users{0};
};

// One plugging-in of a device, not one path: adding a path again after an unplug makes a new
// record without the old failures, responder or stream.
struct DeviceData {
  DeviceInfo info;
  bool gone = false;
  std::optional<ErrorKind> open_failure;
  bool write_fails = false;
  bool silent = false;
  std::deque<FakeHid::Report> waiting;  // pushed while no handle was open
  std::optional<FakeHid::Report> stream_report;
  std::chrono::steady_clock::duration stream_period{};
  FakeHid::Responder responder;
  std::vector<FakeHid::Written> written;
  std::vector<std::chrono::milliseconds> timeouts;
  std::size_t opens = 0;
  std::size_t reads = 0;
  std::vector<std::shared_ptr<HandleData>> handles;
};

}  // namespace

struct FakeHid::State {
  // Called with m held, so a test's clock must not call back into the fake, or it would deadlock.
  Clock clock;
  mutable std::mutex m;
  std::vector<std::shared_ptr<DeviceData>> devices;  // in the order added, unplugged ones kept
  bool enumerate_fails = false;
  std::size_t enumerations = 0;
  std::size_t overlaps = 0;
  std::chrono::steady_clock::duration delay{};

  // The device now plugged in at `path`.
  std::shared_ptr<DeviceData> current(std::string_view path) const {
    for (auto it = devices.rbegin(); it != devices.rend(); ++it)
      if (!(*it)->gone && (*it)->info.path == path) return *it;
    return nullptr;
  }
  // Throws on a path with no plugged-in device, so a mistyped path in a test fails at the
  // scripting call. The caller must hold m.
  std::shared_ptr<DeviceData> need(std::string_view path) const {
    auto d = current(path);
    if (!d) throw std::invalid_argument("no fake HID device at " + std::string(path));
    return d;
  }
  // Every device that was ever at `path`.
  template <class F>
  void each_at(std::string_view path, F f) const {
    for (const auto& d : devices)
      if (d->info.path == path) f(*d);
  }
  // The caller must hold m. The handles get separate copies, so one reading its report takes
  // nothing from another.
  void deliver(DeviceData& d, const Report& r) {
    if (d.handles.empty()) {
      d.waiting.push_back(r);
      return;
    }
    for (auto& h : d.handles) h->queue.push_back(r);
  }
};

namespace {

class FakeDevice final : public platform::hid::Device {
 public:
  FakeDevice(std::shared_ptr<FakeHid::State> st, std::shared_ptr<DeviceData> dev, std::shared_ptr<HandleData> h)
      : st_(std::move(st)), dev_(std::move(dev)), h_(std::move(h)) {}

  // Closing counts as a use, so destroying the handle while another thread is inside a call shows
  // up as an overlap. Reports it had not read are dropped with it.
  ~FakeDevice() override {
    Use u(*this);
    std::lock_guard l(st_->m);
    std::erase(dev_->handles, h_);
  }

  std::expected<std::size_t, Error> write(std::span<const std::uint8_t> report) override {
    Use u(*this);
    FakeHid::Report bytes(report.begin(), report.end());
    FakeHid::Responder responder;
    {
      std::lock_guard l(st_->m);
      if (dev_->gone) return std::unexpected(Error{ErrorKind::Failed, "device unplugged"});
      if (dev_->write_fails) return std::unexpected(Error{ErrorKind::Failed, "write refused"});
      dev_->written.push_back({bytes, st_->clock()});
      responder = dev_->responder;
    }
    // The responder runs on a copy and without the mutex, so it may call the fake itself, for
    // instance push, without deadlock. Its replies go to all open handles of the device, not just
    // the one that wrote.
    if (responder) {
      auto replies = responder(bytes);
      std::lock_guard l(st_->m);
      for (const auto& r : replies) st_->deliver(*dev_, r);
    }
    return report.size();
  }

  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    Use u(*this);
    std::lock_guard l(st_->m);
    ++dev_->reads;
    dev_->timeouts.push_back(timeout);
    if (dev_->gone) return std::unexpected(Error{ErrorKind::Failed, "device unplugged"});
    // Queue and stream position stay untouched, so what waited can be read once silence is lifted.
    if (dev_->silent) return std::size_t{0};
    if (!h_->queue.empty()) {
      FakeHid::Report r = std::move(h_->queue.front());
      h_->queue.pop_front();
      // A report longer than the buffer is cut to fit, and the rest is lost because the report has
      // left the queue.
      return copy(r, buffer);
    }
    // A period of zero turns the stream off and would otherwise be a division by zero below.
    if (dev_->stream_report && dev_->stream_period.count() > 0) {
      const Time now = st_->clock();
      const auto period = dev_->stream_period;
      if (now - h_->stream_from >= period) {
        // Drops all but the newest 64 due reports. With a 4 ms period, 1000 ms behind means 250
        // due, so the start moves to 744 ms; this read takes it to 748 and leaves 63.
        if ((now - h_->stream_from) / period > STREAM_BACKLOG) h_->stream_from = now - STREAM_BACKLOG * period;
        // Moves by one period, not to now, so no time is lost: at 10 ms with a 4 ms period, two
        // reads get a report and the third finds only 2 ms left over.
        h_->stream_from += period;
        return copy(*dev_->stream_report, buffer);
      }
    }
    return std::size_t{0};
  }

 private:
  // Marks the handle in use for one call; a second thread inside it at the
  // same time is an overlap.
  struct Use {
    explicit Use(FakeDevice& d) : d_(d) {
      std::chrono::steady_clock::duration delay;
      {
        std::lock_guard l(d_.st_->m);
        if (d_.h_->users.fetch_add(1) > 0) ++d_.st_->overlaps;
        delay = d_.st_->delay;
      }
      // Sleeps after the mutex is released, so calls on other handles and scripting calls go on
      // meanwhile.
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
    }
    ~Use() { d_.h_->users.fetch_sub(1); }
    FakeDevice& d_;
  };

  static std::size_t copy(const FakeHid::Report& r, std::span<std::uint8_t> buffer) {
    const std::size_t n = std::min(r.size(), buffer.size());
    std::copy_n(r.begin(), n, buffer.begin());
    return n;
  }

  std::shared_ptr<FakeHid::State> st_;
  // Stays the record opened at first: a device later added at the same path does not revive this
  // handle.
  std::shared_ptr<DeviceData> dev_;
  std::shared_ptr<HandleData> h_;
};

}  // namespace

FakeHid::FakeHid(Clock clock) : state_(std::make_shared<State>()) {
  state_->clock = clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); });
}

FakeHid::~FakeHid() = default;

std::expected<std::vector<DeviceInfo>, Error> FakeHid::enumerate(std::uint16_t vendor_id, std::uint16_t product_id) {
  std::lock_guard l(state_->m);
  ++state_->enumerations;
  if (state_->enumerate_fails) return std::unexpected(Error{ErrorKind::Failed, "listing failed"});
  std::vector<DeviceInfo> out;
  for (const auto& d : state_->devices) {
    if (d->gone) continue;
    if (vendor_id != 0 && d->info.vendor_id != vendor_id) continue;
    if (product_id != 0 && d->info.product_id != product_id) continue;
    out.push_back(d->info);
  }
  return out;
}

std::expected<std::unique_ptr<platform::hid::Device>, Error> FakeHid::open(std::string_view path) {
  std::lock_guard l(state_->m);
  auto dev = state_->current(path);
  if (!dev) return std::unexpected(Error{ErrorKind::Failed, "no device at " + std::string(path)});
  if (dev->open_failure) return std::unexpected(Error{*dev->open_failure, "cannot open " + std::string(path)});
  ++dev->opens;
  auto h = std::make_shared<HandleData>();
  // The first handle to open takes all waiting reports; a second one starts empty. The clear is
  // needed because a moved-from deque has no specified content.
  h->queue = std::move(dev->waiting);
  dev->waiting.clear();
  h->stream_from = state_->clock();
  dev->handles.push_back(h);
  return std::make_unique<FakeDevice>(state_, dev, h);
}

void FakeHid::add(DeviceInfo info) {
  std::lock_guard l(state_->m);
  if (state_->current(info.path)) throw std::invalid_argument("a fake HID device is already at " + info.path);
  auto d = std::make_shared<DeviceData>();
  d->info = std::move(info);
  state_->devices.push_back(std::move(d));
}

// Only marks the record, which keeps its handles and history. The path is then free for add, and a
// second unplug throws.
void FakeHid::unplug(std::string_view path) {
  std::lock_guard l(state_->m);
  state_->need(path)->gone = true;
}

void FakeHid::push(std::string_view path, Report report) {
  std::lock_guard l(state_->m);
  state_->deliver(*state_->need(path), report);
}

void FakeHid::stream(std::string_view path, Report report, std::chrono::steady_clock::duration period) {
  std::lock_guard l(state_->m);
  auto d = state_->need(path);
  d->stream_report = std::move(report);
  d->stream_period = period;
}

void FakeHid::respond(std::string_view path, Responder responder) {
  std::lock_guard l(state_->m);
  state_->need(path)->responder = std::move(responder);
}

void FakeHid::fail_enumerate(bool on) {
  std::lock_guard l(state_->m);
  state_->enumerate_fails = on;
}

// An empty kind lets the path open again; handles already open are not affected.
void FakeHid::fail_open(std::string_view path, std::optional<ErrorKind> kind) {
  std::lock_guard l(state_->m);
  state_->need(path)->open_failure = kind;
}

void FakeHid::fail_write(std::string_view path, bool on) {
  std::lock_guard l(state_->m);
  state_->need(path)->write_fails = on;
}

void FakeHid::silence(std::string_view path, bool on) {
  std::lock_guard l(state_->m);
  state_->need(path)->silent = on;
}

void FakeHid::set_call_delay(std::chrono::steady_clock::duration delay) {
  std::lock_guard l(state_->m);
  state_->delay = delay;
}

std::vector<FakeHid::Written> FakeHid::written(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::vector<Written> out;
  // Devices that held the path one after another are joined in the order they were added.
  state_->each_at(path, [&](const DeviceData& d) { out.insert(out.end(), d.written.begin(), d.written.end()); });
  return out;
}

std::vector<std::chrono::milliseconds> FakeHid::read_timeouts(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::vector<std::chrono::milliseconds> out;
  state_->each_at(path, [&](const DeviceData& d) { out.insert(out.end(), d.timeouts.begin(), d.timeouts.end()); });
  return out;
}

std::size_t FakeHid::open_handles() const {
  std::lock_guard l(state_->m);
  std::size_t n = 0;
  for (const auto& d : state_->devices) n += d->handles.size();
  return n;
}

std::size_t FakeHid::open_handles(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::size_t n = 0;
  state_->each_at(path, [&](const DeviceData& d) { n += d.handles.size(); });
  return n;
}

std::size_t FakeHid::opens(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::size_t n = 0;
  state_->each_at(path, [&](const DeviceData& d) { n += d.opens; });
  return n;
}

std::size_t FakeHid::reads(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::size_t n = 0;
  state_->each_at(path, [&](const DeviceData& d) { n += d.reads; });
  return n;
}

std::size_t FakeHid::enumerations() const {
  std::lock_guard l(state_->m);
  return state_->enumerations;
}

// Counts copies, not pushes: one report pushed to two open handles adds 2. Stream reports are not
// included, as they are never stored in a queue.
std::size_t FakeHid::queued(std::string_view path) const {
  std::lock_guard l(state_->m);
  std::size_t n = 0;
  state_->each_at(path, [&](const DeviceData& d) {
    n += d.waiting.size();
    for (const auto& h : d.handles) n += h->queue.size();
  });
  return n;
}

std::size_t FakeHid::overlapping_calls() const {
  std::lock_guard l(state_->m);
  return state_->overlaps;
}

}  // namespace qm::test
