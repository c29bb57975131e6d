/*
 * Moves the test process into a network namespace of its own and links it by a veth pair to a
 * second one, the peer, which a forked child keeps alive. The peer helpers reach that namespace
 * through the child's pid, so they need a successful enter() first. State is held in process-wide
 * variables, and the child is killed and reaped at exit.
 */
#include "support/netns.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace qm::test {

namespace {

bool g_entered = false;
std::string g_why = "not entered";
pid_t g_peer = -1;

void end_peer() {
  if (g_peer > 0) {
    kill(g_peer, SIGKILL);
    waitpid(g_peer, nullptr, 0);
    g_peer = -1;
  }
}

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

// Collects standard output only; the exit status is dropped, and a failed popen gives an empty
// string.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// unshare() moves only the calling thread, and threads and children made later inherit the
// namespaces, so call this before starting other threads. Once entered, further calls return true
// at once.
bool NetNs::enter(std::string& why) {
  if (g_entered) return true;
  if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) != 0) {
    why = std::string("unshare: ") + std::strerror(errno) + " (needs root)";
    return false;
  }
  // Mounts made from here on (a daemon's run folder) stay in this process's view.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("mount: ") + std::strerror(errno);
    return false;
  }
  const char host[] = "qm-test-host";
  (void)sethostname(host, sizeof host - 1);
  if (!sh("ip link set lo up && ip link add qm0 type veth peer name qm1 && "
          "ip addr add 10.77.0.1/24 dev qm0 && ip addr add 203.0.113.1/24 dev qm0 && ip link set qm0 up")) {
    why = "ip: cannot build the veth pair";
    return false;
  }

  // The pipe makes the parent wait until the child has its own namespace. Moving qm1 by pid any
  // earlier would leave it in the parent's.
  int ready[2];
  if (pipe(ready) != 0) {
    why = "pipe";
    return false;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Covers a parent that dies without running its exit handlers.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ready[0]);
    const char ok = unshare(CLONE_NEWNET) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    close(ready[1]);
    for (;;) pause();
  }
  close(ready[1]);
  // Stays 'n' if the child dies before writing, as the read then meets end of file.
  char ok = 'n';
  (void)!read(ready[0], &ok, 1);
  close(ready[0]);
  if (child < 0 || ok != 'y') {
    why = "cannot make the peer namespace";
    return false;
  }
  g_peer = child;
  std::atexit(end_peer);
  const std::string pid = std::to_string(child);
  // Addresses are set after the move, from inside the peer, because qm1 is no longer visible here.
  if (!sh("ip link set qm1 netns " + pid) ||
      !sh("nsenter -t " + pid +
          " -n sh -c 'ip link set lo up && ip addr add 10.77.0.2/24 dev qm1 && ip addr add 10.77.0.3/24 dev qm1 && "
          "ip addr add 203.0.113.2/24 dev qm1 && ip link set qm1 up'")) {
    why = "ip: cannot set the peer up";
    return false;
  }
  // Both ends up: the link carries traffic.
  for (int i = 0; i < 200; ++i) {
    // Polls up to 200 times, 10 ms apart, so the sleeps add up to 2 seconds at most.
    if (shell_output("ip -o link show qm0").find("state UP") != std::string::npos) break;
    usleep(10'000);
  }
  g_entered = true;
  return true;
}

bool NetNs::entered() { return g_entered; }
const std::string& NetNs::why_not() { return g_why; }
pid_t NetNs::peer() { return g_peer; }

int NetNs::run_in_peer(const std::string& command) {
  // Only the first simple command runs in the peer; one with && or pipes needs its own sh -c. The
  // result is a wait status, so exit code 1 shows as 256.
  return std::system(("nsenter -t " + std::to_string(g_peer) + " -n " + command).c_str());
}

std::string NetNs::output_in_peer(const std::string& command) {
  return shell_output("nsenter -t " + std::to_string(g_peer) + " -n " + command);
}

int NetNs::peer_socket(int domain, int type, int protocol) {
  int fd = -1;
  // A thread of its own enters the peer namespace; the socket stays there.
  std::thread t([&] {
    const int ns = open(("/proc/" + std::to_string(g_peer) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0) return;
    // setns() changes this short-lived thread alone, and a socket keeps the namespace it was
    // created in.
    if (setns(ns, CLONE_NEWNET) == 0) fd = socket(domain, type | SOCK_CLOEXEC, protocol);
    close(ns);
  });
  t.join();
  return fd;
}

// Both addresses must be numeric IPv4. The source port is left at 0 for the kernel to choose, and
// the descriptor stays the caller's to close, even on failure.
bool connect_socket(int fd, const char* source, const char* host, unsigned port) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host, &to.sin_addr);
  return bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
         connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

int NetNs::connect_from_peer(const char* source, const char* host, unsigned port) {
  const int fd = peer_socket(AF_INET, SOCK_STREAM);
  if (fd < 0) return -1;
  if (!connect_socket(fd, source, host, port)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A failure only stores its reason for why_not(); it does not fail the test run.
void NetNsEnvironment::SetUp() {
  std::string why;
  if (!NetNs::enter(why)) g_why = why;
}

}  // namespace qm::test
