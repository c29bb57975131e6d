#pragma once
// Which addresses the remote server lives on and accepts.
#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace qm::remote {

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
