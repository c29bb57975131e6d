/*
 * Tells local IP addresses from others by their leading bytes. lan_addresses lists the private
 * IPv4 addresses of this machine's interfaces, and is_local_peer judges the address of a peer.
 * Both rest on the same IPv4 tests.
 */
#include "remote/net.hpp"

#include <algorithm>

#include "platform/net.hpp"

namespace qm::remote {

namespace {

bool private_v4(const boost::asio::ip::address_v4::bytes_type& b) {
  // The mask keeps the upper four bits, so the second byte may be 16 to 31: 20 is 0x14 and passes,
  // 32 is 0x20 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 0x10) || (b[0] == 192 && b[1] == 168);
}

bool local_v4(const boost::asio::ip::address_v4::bytes_type& b) {
  return private_v4(b) || (b[0] == 169 && b[1] == 254) || b[0] == 127;
}

}  // namespace

namespace tvs {

std::vector<PrivateNetwork> private_ipv4_networks() {
  std::vector<PrivateNetwork> out;
  const auto list = platform::interface_addresses();
  if (!list) return out;
  for (const auto& a : *list) {
    if (!a.address.is_v4()) continue;
    const auto v4 = a.address.to_v4();
    if (private_v4(v4.to_bytes())) out.push_back({v4, a.prefix_length});
  }
  return out;
}

}  // namespace tvs

std::vector<std::string> lan_addresses() {
  std::vector<std::string> out;
  for (const auto& n : tvs::private_ipv4_networks()) out.push_back(n.address.to_string());
  std::sort(out.begin(), out.end());
  // unique drops only neighbours that are equal, which is why the list is sorted first.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace server {

bool is_local_peer(const boost::asio::ip::address& address) {
  if (address.is_v4()) return local_v4(address.to_v4().to_bytes());
  const auto b = address.to_v6().to_bytes();
  const bool mapped = std::all_of(b.begin(), b.begin() + 10, [](unsigned char c) { return c == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) return local_v4({b[12], b[13], b[14], b[15]});
  const bool loopback =
      std::all_of(b.begin(), b.begin() + 15, [](unsigned char c) { return c == 0; }) && b[15] == 1;
  return (b[0] & 0xFE) == 0xFC || loopback || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

}  // namespace server

}  // namespace qm::remote
