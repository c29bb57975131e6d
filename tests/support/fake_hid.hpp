#pragma once
// An in-process stand-in of the HID layer (platform/hid.hpp) for the code
// that drives devices: controllers, lighting controllers, anything opened by
// path. There is no /dev/uhid here, so tests script the devices instead:
//
//   test::FakeHid hid;                       // its clock: steady_clock, or the test's
//   hid.add({"/dev/hidraw1", 0x054C, 0x0CE6, 1, 5, 3, "serial", Bus::Usb});
//   hid.push("/dev/hidraw1", {0x01, ...});   // one input report
//   ... the code under test enumerates, opens, reads and writes ...
//   hid.written("/dev/hidraw1");             // each output report with its time
//   hid.open_handles();                      // handles not closed yet
//
// Devices. `add` plugs one in: the next `enumerate` lists it (in the order
// added; a vendor or product id of 0 matches any, as in hidapi) and `open`
// accepts its path. `unplug` removes it: from then on every read and write
// of its open handles fails, as on a real unplug, and it can no longer be
// opened; the handles still count as open until the code closes them.
//
// Input. Each handle gets its own copy of every report pushed while it is
// open, in order. A report pushed while no handle is open waits for the next
// handle to open, so a test can script input before the code opens the
// device. `stream` makes the device send one report every `period` of the
// fake's clock, as controllers do at rest; a handle reads its queued reports
// first, then the stream's reports that fell due since its last read (at
// most 64 behind, the kernel's buffer). `respond` answers each written report
// with input reports, for devices that reply to commands. A read finds the
// next report or, with none waiting, returns 0 at once whatever its time-out
// ("time-out without data"); the time-outs asked for are recorded.
//
// Failures. `fail_enumerate` (every listing fails), `fail_open` (that path
// fails to open, with the kind given; `NotAvailable` is what a node without
// access gives), `fail_write` (writes to that device fail), `unplug` (reads
// and writes fail: the read error of an unplugged device), `silence` (reads
// time out without data though reports wait).
//
// Checks. `open_handles` counts the handles not yet closed (in all, or of
// one path); `opens`, `reads` and `enumerations` count calls; `queued` counts
// the reports a path's handles have not read. `overlapping_calls` counts the
// calls that reached a handle while another thread was inside a call on the
// same handle (its destructor included): a handle may be used by one thread
// at a time. `set_call_delay` makes every call on a handle take that long in
// real time, which widens the window in which such an overlap is seen.
//
// Thread-safe: handles and the scripting calls may be used from any thread;
// a handle may outlive the fake.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid.hpp"

namespace qm::test {

class FakeHid final : public platform::hid::Library {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Report = std::vector<std::uint8_t>;
  struct Written {
    Report bytes;
    std::chrono::steady_clock::time_point at;  // the fake's clock at the write
  };
  // The input reports a device sends back for one written report.
  using Responder = std::function<std::vector<Report>(const Report& written)>;

  // `clock` times writes and streams; steady_clock's when empty.
  explicit FakeHid(Clock clock = {});
  ~FakeHid() override;
  FakeHid(const FakeHid&) = delete;
  FakeHid& operator=(const FakeHid&) = delete;

  // platform::hid::Library
  std::expected<std::vector<platform::hid::DeviceInfo>, platform::hid::Error> enumerate(
      std::uint16_t vendor_id = 0, std::uint16_t product_id = 0) override;
  std::expected<std::unique_ptr<platform::hid::Device>, platform::hid::Error> open(std::string_view path) override;

  // Devices.
  void add(platform::hid::DeviceInfo info);
  void unplug(std::string_view path);

  // Input.
  void push(std::string_view path, Report report);
  void stream(std::string_view path, Report report, std::chrono::steady_clock::duration period);
  void respond(std::string_view path, Responder responder);

  // Failures.
  void fail_enumerate(bool on);
  void fail_open(std::string_view path, std::optional<platform::hid::ErrorKind> kind);
  void fail_write(std::string_view path, bool on);
  void silence(std::string_view path, bool on);
  void set_call_delay(std::chrono::steady_clock::duration delay);

  // Inspection.
  std::vector<Written> written(std::string_view path) const;
  std::vector<std::chrono::milliseconds> read_timeouts(std::string_view path) const;
  std::size_t open_handles() const;
  std::size_t open_handles(std::string_view path) const;
  std::size_t opens(std::string_view path) const;
  std::size_t reads(std::string_view path) const;
  std::size_t enumerations() const;
  std::size_t queued(std::string_view path) const;
  std::size_t overlapping_calls() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::test
