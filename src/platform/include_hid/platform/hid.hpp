#pragma once
// HID devices: listing them with their descriptors, opening one by its path,
// writing output reports and reading input reports.
//
// `system()` is the layer the application uses: hidapi over the kernel's
// hidraw nodes (/dev/hidrawN), initialised once per process. The nodes belong
// to root unless the udev rule of the README gives them to the user at the
// seat; a node the user may not open answers `ErrorKind::NotAvailable`.
// Tests use the in-process fake of tests/support/fake_hid.hpp instead.
//
// Threads: a `Library` may be called from any thread. An open `Device` is
// used by one thread at a time (the owner of several threads puts it under a
// mutex); different devices, and several handles of one device, may be used
// from different threads at once. Every handle open on a device gets its own
// copy of each input report that arrives while it is open.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::platform::hid {

// How a device is connected.
enum class Bus : std::uint8_t { Unknown, Usb, Bluetooth, I2c, Spi };

// One HID interface as the system lists it. A composite USB device lists one
// entry per interface (and per top-level collection).
struct DeviceInfo {
  std::string path;               // what `Library::open` takes, as raw bytes ("/dev/hidraw3")
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t usage_page = 0;   // of the interface's first top-level collection
  std::uint16_t usage = 0;
  int interface_number = -1;      // the USB interface; -1 when there is none (Bluetooth)
  std::string serial;             // UTF-8; empty when the device reports none
  Bus bus = Bus::Unknown;

  bool operator==(const DeviceInfo&) const = default;
};

enum class ErrorKind : std::uint8_t {
  NotAvailable,  // the layer could not start, or the user may not open the node (EACCES)
  Failed,        // any other failure: the device is gone, the call was refused
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;  // for logs and tests only
};

// An open device; destroying it closes the handle.
class Device {
 public:
  virtual ~Device() = default;

  // Writes one output report. Byte 0 is the report id (0 for a device
  // without numbered reports). Returns the bytes written.
  virtual std::expected<std::size_t, Error> write(std::span<const std::uint8_t> report) = 0;

  // Reads one input report into `buffer` (cut to its size), waiting at most
  // `timeout` (0: not at all). Returns its length, 0 when none came in time;
  // an error when the read failed, as it does once the device is unplugged.
  virtual std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;

  // A read that never waits.
  std::expected<std::size_t, Error> read_nonblocking(std::span<std::uint8_t> buffer) {
    return read(buffer, std::chrono::milliseconds(0));
  }
};

class Library {
 public:
  virtual ~Library() = default;

  // Every HID interface present now, in the system's order; a vendor or
  // product id of 0 matches any.
  virtual std::expected<std::vector<DeviceInfo>, Error> enumerate(std::uint16_t vendor_id = 0,
                                                                   std::uint16_t product_id = 0) = 0;

  // Opens the device at `path` (a path from `enumerate`) for reading and writing.
  virtual std::expected<std::unique_ptr<Device>, Error> open(std::string_view path) = 0;
};

// The process's HID layer on hidapi-hidraw. The first call initialises
// hidapi; when that fails, this and every later call answer the same error.
std::expected<Library*, Error> system();

}  // namespace qm::platform::hid
