/*
 * Writes a bus configuration into the temporary folder, starts dbus-daemon on it and waits for its
 * socket. The constructor does not throw when the daemon fails to come up: `running` turns false,
 * `why_not` has the reason and `address` stays empty.
 */
#include "support/private_bus.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/processes.hpp"

namespace qm::test {

PrivateBus::PrivateBus() {
  const auto socket = dir_.path() / "bus";
  write_file(dir_.path() / "bus.conf",
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path=" +
                 socket.string() +
                 "</listen><auth>EXTERNAL</auth>"
                 "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
  // Without forking, the daemon stays our direct child, so `end_process` can signal and reap it by
  // this pid.
  daemon_ = spawn_logged({"dbus-daemon", "--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork",
                          "--nopidfile"},
                         dir_.path() / "bus.log");
  // The socket's appearance is the sign of readiness; 500 rounds of 10 ms give it about 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!std::filesystem::exists(socket)) {
    why_ = "dbus-daemon did not start";
    end_process(daemon_);
    return;
  }
  address_ = "unix:path=" + socket.string();
}

PrivateBus::~PrivateBus() { stop(); }

void PrivateBus::stop() { end_process(daemon_); }

}  // namespace qm::test
