/*
 * Starts a private system bus and an avahi-daemon on it, and browses for services from the peer
 * namespace. The constructor works in a fixed order: configuration files, a private /run, the bus,
 * its address in the environment, then the daemon. A step that fails does not throw but leaves its
 * reason in why_ for the test to read. The destructor undoes the steps in reverse.
 */
#include "support/avahi_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/netns.hpp"
#include "support/processes.hpp"

namespace qm::test {

namespace fs = std::filesystem;

AvahiDaemon::AvahiDaemon(const std::string& host_name) {
  // Comes before the mount below, which outside a private namespace would cover the real /run.
  if (!NetNs::entered()) {
    why_ = "no network namespace";
    return;
  }
  const fs::path socket = dir_.path() / "system_bus_socket";
  // The policy lets any user own names and send and receive, so the daemon can claim its bus name
  // without an installed policy file.
  write_file(dir_.path() / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>system</type><listen>unix:path=" +
                 socket.string() +
                 "</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
  // Host-info and workstation records are off, so the daemon adds none of those to what a test
  // publishes. Addresses stay on because a service resolves through them.
  write_file(dir_.path() / "avahi.conf",
             "[server]\nhost-name=" + host_name +
                 "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=qm0\nenable-dbus=yes\n"
                 "[wide-area]\nenable-wide-area=no\n"
                 "[publish]\npublish-hinfo=no\npublish-workstation=no\npublish-addresses=yes\n");
  // The daemon's pid file lives in /run/avahi-daemon: a tmpfs that only
  // this process's mount namespace sees.
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
    why_ = "cannot mount a private /run";
    return;
  }
  ::mkdir("/run/avahi-daemon", 0755);

  // Without forking, the pid returned stays that of the bus itself, so end_process can end it.
  bus_ = spawn_logged({"dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork", "--nopidfile"},
               dir_.path() / "bus.log");
  // Waits up to about 5 seconds (500 × 10 ms) for the socket file.
  for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(socket)) {
    why_ = "the private system bus did not start";
    return;
  }
  // Set before the daemon is spawned so that it inherits the address.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);

  daemon_ = spawn_logged({"avahi-daemon", "-f", (dir_.path() / "avahi.conf").string(), "--no-drop-root", "--no-chroot",
                   "--no-rlimits", "--no-proc-title"},
                  dir_.path() / "avahi.log");
  for (int i = 0; i < 1000; ++i) {
    if (log().find("Server startup complete") != std::string::npos) return;
    // A daemon that has already exited ends the wait early instead of using up the full 10 seconds
    // or so.
    if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  why_ = "avahi-daemon did not start: " + log();
  end_process(daemon_);
}

AvahiDaemon::~AvahiDaemon() {
  end_process(daemon_);
  end_process(bus_);
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The lazy unmount succeeds even if something still holds a file open below /run.
  umount2("/run", MNT_DETACH);
}

void AvahiDaemon::stop() { end_process(daemon_); }

std::string AvahiDaemon::log() const {
  std::error_code ec;
  // The constructor polls before the log may exist, so a missing file reads as empty.
  if (!fs::exists(dir_.path() / "avahi.log", ec)) return {};
  return read_file(dir_.path() / "avahi.log");
}

std::string browse_from_peer(const std::string& type, double seconds) {
  const std::string script = std::string(QM_TEST_SUPPORT_DIR) + "/mdns_browse.py";
  // The quotes keep the shell from interpreting the type. The duration is passed with six
  // decimals, for example 1.5 as 1.500000.
  return NetNs::output_in_peer("/usr/bin/python3 " + script + " '" + type + "' " + std::to_string(seconds) + " " +
                               PEER_ADDRESS);
}

}  // namespace qm::test
