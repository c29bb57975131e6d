#pragma once
// A network of the test process's own: the process moves into new network,
// mount and host-name namespaces (so fixed ports, mDNS and daemons of one
// test never meet another's, and nothing reaches the machine's networks),
// brings its loopback up and gets a veth pair to a second namespace, "the
// peer", which plays the phone on the local network:
//
//   this process  qm0  10.77.0.1/24, 203.0.113.1/24   <->   qm1  10.77.0.2/24, 10.77.0.3/24, 203.0.113.2/24  peer
//
// 203.0.113.0/24 (a documentation range) stands for a public address: a
// client that speaks from 203.0.113.2 is not on a local network.
//
// `enter` must run before the process starts any thread: the tests that
// need it register `NetNsEnvironment`, whose set-up runs before the first
// test. It needs root (CI runs as root); elsewhere `entered()` is false and
// those tests skip.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>

namespace qm::test {

inline constexpr const char* HOST_ADDRESS = "10.77.0.1";
inline constexpr const char* PEER_ADDRESS = "10.77.0.2";
inline constexpr const char* PEER_ADDRESS_2 = "10.77.0.3";
inline constexpr const char* PUBLIC_HOST_ADDRESS = "203.0.113.1";
inline constexpr const char* PUBLIC_PEER_ADDRESS = "203.0.113.2";

class NetNs {
 public:
  // Moves the process into its namespaces and builds the pair; false (with
  // the reason in `why`) when it cannot.
  static bool enter(std::string& why);
  static bool entered();
  static const std::string& why_not();
  // The peer namespace's keeper process.
  static pid_t peer();
  // `command` run inside the peer namespace (through nsenter); its exit status.
  static int run_in_peer(const std::string& command);
  // `command`'s standard output, run inside the peer namespace.
  static std::string output_in_peer(const std::string& command);
  // A socket (socket(2) arguments) that lives in the peer namespace; -1 on failure.
  static int peer_socket(int domain, int type, int protocol = 0);
  // A TCP connection from `source` in the peer namespace to `host`:`port`;
  // the descriptor, or -1.
  static int connect_from_peer(const char* source, const char* host, unsigned port);
};

// Enters the namespaces before the first test.
class NetNsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

// In a test: skips unless the namespaces are there.
#define QM_NEED_NETNS()                                                                       \
  do {                                                                                        \
    if (!::qm::test::NetNs::entered()) GTEST_SKIP() << "no network namespace: " << ::qm::test::NetNs::why_not(); \
  } while (0)

// Binds the TCP socket `fd` to `source` (any port) and connects it to
// `host`:`port`; false on failure.
bool connect_socket(int fd, const char* source, const char* host, unsigned port);

// Output of a shell command run here.
std::string shell_output(const std::string& command);

// curl's whole answer (head and body) to `args`, asked from the peer
// namespace without checking the server's certificate.
inline std::string curl_from_peer(const std::string& args) {
  return NetNs::output_in_peer("curl -sk -i --max-time 5 " + args);
}

}  // namespace qm::test
