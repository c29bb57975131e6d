/*
 * Lists the IPv4 and IPv6 addresses of the machine's network interfaces, with their prefix
 * lengths. interface_addresses asks the source that was set, if there is one, and otherwise reads
 * the system's list through getifaddrs.
 */
#include "platform/net.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <mutex>

namespace qm::platform {

namespace {

std::mutex g_source_mutex;
InterfaceSource g_source;  // guarded by g_source_mutex

// The number of leading one bits of a netmask (its bytes in network order).
unsigned prefix_of(const unsigned char* mask, std::size_t size) {
  unsigned n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (mask[i] == 0xFF) {
      n += 8;
      continue;
    }
    for (unsigned char b = mask[i]; b & 0x80; b = static_cast<unsigned char>(b << 1)) ++n;
    break;
  }
  return n;
}

std::optional<std::vector<InterfaceAddress>> read_system_list() {
  ifaddrs* list = nullptr;
  // nullopt means the list could not be read, unlike an empty list.
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* it = list; it; it = it->ifa_next) {
    // getifaddrs may list an interface without an address.
    if (!it->ifa_addr || !it->ifa_name) continue;
    InterfaceAddress a;
    a.interface = it->ifa_name;
    a.index = if_nametoindex(it->ifa_name);
    a.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    if (it->ifa_addr->sa_family == AF_INET) {
      sockaddr_in sin;
      std::memcpy(&sin, it->ifa_addr, sizeof sin);
      boost::asio::ip::address_v4::bytes_type b;
      std::memcpy(b.data(), &sin.sin_addr, b.size());
      a.address = boost::asio::ip::address_v4(b);
      // Without a netmask of the same family the address stands alone, as a /32 (below, a /128).
      a.prefix_length = 32;
      if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
        sockaddr_in mask;
        std::memcpy(&mask, it->ifa_netmask, sizeof mask);
        a.prefix_length = prefix_of(reinterpret_cast<const unsigned char*>(&mask.sin_addr), 4);
      }
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      sockaddr_in6 sin6;
      std::memcpy(&sin6, it->ifa_addr, sizeof sin6);
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sin6.sin6_addr, b.size());
      // The scope keeps a link-local address tied to its interface.
      a.address = boost::asio::ip::address_v6(b, sin6.sin6_scope_id);
      a.prefix_length = 128;
      if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET6) {
        sockaddr_in6 mask;
        std::memcpy(&mask, it->ifa_netmask, sizeof mask);
        a.prefix_length = prefix_of(reinterpret_cast<const unsigned char*>(&mask.sin6_addr), 16);
      }
    } else {
      continue;
    }
    out.push_back(std::move(a));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

std::optional<std::vector<InterfaceAddress>> interface_addresses() {
  InterfaceSource source;
  {
    std::lock_guard l(g_source_mutex);
    // Copied under the lock but called after it is released, so a source may itself call
    // set_interface_source_for_tests without deadlock.
    source = g_source;
  }
  if (source) return source();
  return read_system_list();
}

void set_interface_source_for_tests(InterfaceSource source) {
  std::lock_guard l(g_source_mutex);
  g_source = std::move(source);
}

}  // namespace qm::platform
