#pragma once
// The machine's network interfaces and their addresses (getifaddrs), behind
// one list that tests replace.
#include <boost/asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

struct InterfaceAddress {
  std::string interface;  // the interface's name ("eth0")
  unsigned index = 0;     // the interface's index (0 when unknown)
  bool loopback = false;  // the interface is a loopback interface
  boost::asio::ip::address address;
  unsigned prefix_length = 0;  // the length of the address's network prefix (from its netmask)
};

// Every IPv4 and IPv6 address of every interface, whatever its state, in the
// system's order; none when the list cannot be read.
std::optional<std::vector<InterfaceAddress>> interface_addresses();

// Tests only: answers `interface_addresses` from `source` (empty: the system's list again).
using InterfaceSource = std::function<std::optional<std::vector<InterfaceAddress>>()>;
void set_interface_source_for_tests(InterfaceSource source);

}  // namespace qm::platform
