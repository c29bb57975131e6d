/*
 * Wraps hidapi behind the `Library` and `Device` interfaces. `system` starts hidapi once and gives
 * out a shared `Library`, which lists devices and opens one by its path; an opened device owns its
 * handle and closes it when destroyed. Failures become an `Error` with hidapi's own text converted
 * to UTF-8. Listing and opening share a mutex, while reads and writes on an open device do not
 * take it.
 */
#include "platform/hid.hpp"

#include <hidapi/hidapi.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/utf8.hpp"

namespace qm::platform::hid {

namespace {

// hidapi keeps the reason of its last failure outside a device in one
// process-wide slot: listing and opening take turns, so each reads its own.
std::mutex g_library_mutex;

// Null gives an empty string. Surrogates (0xD800 to 0xDFFF) and values above 0x10FFFF are not
// valid characters and become the replacement character, so a device with a garbled serial can
// still be listed.
std::string to_utf8(const wchar_t* w) {
  std::string out;
  if (!w) return out;
  for (; *w; ++w) {
    const auto cp = static_cast<std::uint32_t>(*w);
    const bool scalar = cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    utf8::append(out, scalar ? static_cast<char32_t>(cp) : utf8::kReplacement);
  }
  return out;
}

Bus bus_of(hid_bus_type b) {
  switch (b) {
    case HID_API_BUS_USB: return Bus::Usb;
    case HID_API_BUS_BLUETOOTH: return Bus::Bluetooth;
    case HID_API_BUS_I2C: return Bus::I2c;
    case HID_API_BUS_SPI: return Bus::Spi;
    default: return Bus::Unknown;
  }
}

std::string device_error(hid_device* dev, const char* what) {
  std::string text = to_utf8(hid_error(dev));
  return text.empty() ? std::string(what) : std::string(what) + ": " + text;
}

// Sole owner of the handle: copying is disabled because a second copy would close it twice.
class HidapiDevice final : public Device {
 public:
  explicit HidapiDevice(hid_device* dev) : dev_(dev) {}
  ~HidapiDevice() override { hid_close(dev_); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  std::expected<std::size_t, Error> write(std::span<const std::uint8_t> report) override {
    // hidapi takes the first byte of the buffer as the report id, so an empty report has nothing
    // to send.
    if (report.empty()) return std::unexpected(Error{ErrorKind::Failed, "empty report"});
    const int n = hid_write(dev_, report.data(), report.size());
    if (n < 0) return std::unexpected(Error{ErrorKind::Failed, device_error(dev_, "write failed")});
    return static_cast<std::size_t>(n);
  }

  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    if (buffer.empty()) return std::size_t{0};
    // Clamped to 0..INT_MAX. hidapi treats -1 as "wait forever", so a negative timeout becomes 0
    // and returns at once; 3000000000 ms becomes 2147483647.
    const auto ms = timeout.count() <= 0 ? 0 : timeout.count() > INT_MAX ? INT_MAX : static_cast<int>(timeout.count());
    const int n = hid_read_timeout(dev_, buffer.data(), buffer.size(), ms);
    if (n < 0) return std::unexpected(Error{ErrorKind::Failed, device_error(dev_, "read failed")});
    // 0 means that no report came within the timeout; it is not an error.
    return static_cast<std::size_t>(n);
  }

 private:
  hid_device* dev_;
};

class HidapiLibrary final : public Library {
 public:
  std::expected<std::vector<DeviceInfo>, Error> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override {
    std::lock_guard l(g_library_mutex);
    // For hidapi an id of 0 matches any vendor or product.
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    if (!list) {
      // An empty list and a failure look alike; only the error text tells them apart.
      const std::string why = to_utf8(hid_error(nullptr));
      if (why.empty() || why == "Success" || why.find("No HID devices") != std::string::npos)
        return std::vector<DeviceInfo>{};
      return std::unexpected(Error{ErrorKind::Failed, "listing failed: " + why});
    }
    std::vector<DeviceInfo> out;
    for (const hid_device_info* d = list; d; d = d->next) {
      DeviceInfo info;
      info.path = d->path ? d->path : "";
      info.vendor_id = d->vendor_id;
      info.product_id = d->product_id;
      info.usage_page = d->usage_page;
      info.usage = d->usage;
      info.interface_number = d->interface_number;
      info.serial = to_utf8(d->serial_number);
      info.bus = bus_of(d->bus_type);
      out.push_back(std::move(info));
    }
    // The strings were copied into `out` above, so the list can be released here.
    hid_free_enumeration(list);
    return out;
  }

  std::expected<std::unique_ptr<Device>, Error> open(std::string_view path) override {
    // An embedded NUL would cut the C string short and open a different path than the one given.
    if (path.empty() || path.find('\0') != std::string_view::npos)
      return std::unexpected(Error{ErrorKind::Failed, "not a device path"});
    const std::string p(path);
    std::lock_guard l(g_library_mutex);
    hid_device* dev = hid_open_path(p.c_str());
    if (!dev) {
      // hidapi's text does not keep errno; ask the node again what stood in the way.
      const std::string why = to_utf8(hid_error(nullptr));
      // Runs after hidapi's text has been saved. Denied access is reported as NotAvailable, so
      // callers can tell a permission problem from other failures.
      if (::access(p.c_str(), R_OK | W_OK) != 0 && errno == EACCES)
        return std::unexpected(Error{ErrorKind::NotAvailable, "no access to " + p});
      return std::unexpected(Error{ErrorKind::Failed, why.empty() ? "cannot open " + p : why});
    }
    return std::make_unique<HidapiDevice>(dev);
  }
};

}  // namespace

std::expected<Library*, Error> system() {
  // The static runs its initialiser once, even with several threads calling. A failed start is
  // remembered as well: later calls return the same error without trying again.
  static const std::expected<Library*, Error> library = []() -> std::expected<Library*, Error> {
    if (hid_init() != 0)
      return std::unexpected(Error{ErrorKind::NotAvailable, "hidapi did not start: " + to_utf8(hid_error(nullptr))});
    // Lives until the program ends, so callers borrow the pointer and must not delete it.
    static HidapiLibrary lib;
    return &lib;
  }();
  return library;
}

}  // namespace qm::platform::hid
