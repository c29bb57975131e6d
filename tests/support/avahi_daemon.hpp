#pragma once
// A private avahi-daemon for a test that runs in its own namespaces
// (support/netns.hpp): a system bus of its own (DBUS_SYSTEM_BUS_ADDRESS is
// pointed at it for this process) and the daemon on qm0 only, under the
// host name given, with its run folder on a tmpfs only this process sees.
#include <sys/types.h>

#include <string>

#include "support/temp_dir.hpp"

namespace qm::test {

class AvahiDaemon {
 public:
  explicit AvahiDaemon(const std::string& host_name);
  ~AvahiDaemon();
  AvahiDaemon(const AvahiDaemon&) = delete;
  AvahiDaemon& operator=(const AvahiDaemon&) = delete;

  bool running() const { return daemon_ > 0; }
  const std::string& why_not() const { return why_; }
  // Ends the daemon (the bus stays): what a daemon that goes away looks like.
  void stop();
  std::string log() const;

 private:
  TempDir dir_;
  pid_t bus_ = -1;
  pid_t daemon_ = -1;
  std::string why_;
};

// Browses for `type` from the peer namespace with python3-zeroconf for up to
// `seconds` and resolves what it finds: a JSON list of
// {"name","server","port","addresses","txt"}.
std::string browse_from_peer(const std::string& type, double seconds);

}  // namespace qm::test
