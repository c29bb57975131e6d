#pragma once
// Which addresses the remote server lives on and accepts.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <string>
#include <vector>

namespace qm::remote {

// One of the machine's private IPv4 networks: an interface's address in
// 10/8, 172.16/12 or 192.168/16 and that interface's prefix length.
struct PrivateNetwork {
  boost::asio::ip::address_v4 address;
  unsigned prefix_length = 0;
  bool operator==(const PrivateNetwork&) const = default;
};

namespace tvs {

// The machine's private networks in the order the system lists the
// interfaces (duplicates kept); empty when the interfaces cannot be listed.
std::vector<PrivateNetwork> private_ipv4_networks();

}  // namespace tvs

// The machine's private IPv4 addresses (10/8, 172.16/12, 192.168/16) in
// dotted decimal, sorted as texts, without duplicates; empty when the
// interfaces cannot be listed. Interfaces are not filtered by state.
std::vector<std::string> lan_addresses();

namespace server {

// True for loopback, private, link-local and unique-local addresses (an
// IPv4-mapped IPv6 address by its IPv4 part); false for every other one.
bool is_local_peer(const boost::asio::ip::address& address);

}  // namespace server

}  // namespace qm::remote
