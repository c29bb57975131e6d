#pragma once
// A D-Bus session bus of the test's own: a dbus-daemon on a socket in a
// temporary folder, nothing else on it. Tests connect to `address()`; `stop`
// ends the daemon, as a bus lost mid-run does.
#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace qm::test {

class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return daemon_ > 0; }
  const std::string& why_not() const { return why_; }
  const std::string& address() const { return address_; }
  void stop();

 private:
  TempDir dir_;
  pid_t daemon_ = -1;
  std::string address_;
  std::string why_;
};

}  // namespace qm::test
