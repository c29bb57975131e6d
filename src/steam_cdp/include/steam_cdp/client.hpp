#pragma once
// The Steam client around its debugging endpoint: whether direct updates can
// work (setting, marker, endpoint, client alive) and restarting the client so
// that it picks the marker up.
#include <chrono>

#include "core/error.hpp"
#include "core/json.hpp"
#include "db/db.hpp"
#include "steam_cdp/devtools.hpp"
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

struct DirectStatus {
  bool enabled = false;        // the setting "steam_direct_updates" is on
  bool marker = false;         // the debugging marker exists
  bool connected = false;      // the endpoint named a debugger URL (asked only when enabled)
  bool steam_running = false;  // the client process is alive

  bool operator==(const DirectStatus&) const = default;
};

// Reads the four values. With the setting on, a missing marker is made first
// (a failure to make it only shows as "marker": false). Never fails.
DirectStatus direct_status(db::Db& db, const Limits& limits = {});

// {"enabled", "marker", "connected", "steamRunning"} in that order.
Json to_json(const DirectStatus& s);

// True when the process table lists a Steam client process: one whose
// executable (or, under Wine, whose first argument) is "steam" or
// "steam.exe". The walk stops at the first match.
bool steam_process_listed();

struct RestartTiming {
  std::chrono::milliseconds poll{500};        // between two looks at the process table
  std::chrono::milliseconds deadline{30000};  // longest wait for the client to exit
};

// Shuts a running client down ("-shutdown"), waits until no client process
// is listed or the deadline passes, then starts the client without
// arguments. Fixed argument vectors, no shell; the started processes are not
// waited for (a background waiter reaps them). NotInstalled (nothing
// started) or Io (a start failed; after a failed "-shutdown" nothing else is
// started).
Status<SteamCdpError> restart_steam(const RestartTiming& timing = {});

}  // namespace qm::steam_cdp
