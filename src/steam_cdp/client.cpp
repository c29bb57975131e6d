/*
 * Reports whether direct updates can work at the moment and restarts the Steam client. The status
 * combines the stored setting, the debug marker, a probe of the debugger and a check for a running
 * client; the restart asks Steam to quit, waits for its processes to go and starts it again.
 */
#include "steam_cdp/client.hpp"

#include <thread>

#include "launch/launch.hpp"
#include "platform/proc.hpp"
#include "platform/spawn.hpp"
#include "settings/settings.hpp"
#include "steam_cdp/marker.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::steam_cdp {

DirectStatus direct_status(db::Db& db, const Limits& limits) {
  DirectStatus s;
  // A setting that cannot be read counts as off.
  s.enabled = settings::read_bool(db, "steam_direct_updates", false).value_or(false);
  if (s.enabled) {
    if (!debug_marker_exists()) (void)set_debug_marker(true);
    // Looked up again because the result of setting the marker is ignored; this reports what is
    // really there.
    s.marker = debug_marker_exists();
    s.connected = debugger_url(limits).has_value();
  } else {
    s.marker = debug_marker_exists();
  }
  s.steam_running = steam_local::is_steam_running();
  return s;
}

Json to_json(const DirectStatus& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["marker"] = s.marker;
  j["connected"] = s.connected;
  j["steamRunning"] = s.steam_running;
  return j;
}

bool steam_process_listed() {
  for (int pid : platform::proc::list_pids()) {
    if (auto exe = platform::proc::exe_path(pid); exe && steam_local::is_steam_exe_path(*exe)) return true;
    // Falls back to the first command-line argument when the executable path is unavailable or
    // does not match.
    if (auto args = platform::proc::cmdline(pid); args && !args->empty() && steam_local::is_steam_exe_path(args->front()))
      return true;
  }
  return false;
}

Status<SteamCdpError> restart_steam(const RestartTiming& timing) {
  auto dir = steam_dir();
  if (!dir) return std::unexpected(dir.error());
  const auto executable = commands::steam_executable(*dir);
  if (steam_local::is_steam_running()) {
    if (auto pid = platform::spawn_detached(executable, {"-shutdown"}); !pid)
      return std::unexpected(SteamCdpError::io_error(pid.error()));
    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    // Polls until no Steam process is listed or the deadline passes; either way the start below
    // follows.
    while (steam_process_listed() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(timing.poll);
  }
  if (auto pid = platform::spawn_detached(executable, {}); !pid)
    return std::unexpected(SteamCdpError::io_error(pid.error()));
  return {};
}

}  // namespace qm::steam_cdp
