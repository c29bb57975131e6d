#pragma once
// What the Steam client has left on this machine: the installed apps of every
// library, the app the client says is running, whether the client process is
// alive, and when an app was last played. Everything here only reads, keeps
// no state and never fails: whatever cannot be read counts as absent, false,
// skipped or empty.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::steam_local {

// One Steam app found in a library folder.
struct InstalledGame {
  std::uint32_t app_id = 0;
  std::string name;
  std::optional<std::uint64_t> size_bytes;
  std::uint64_t state_flags = 0;
  std::optional<std::int64_t> last_updated;  // Unix seconds
  bool fully_installed = false;              // state_flags has bit 4
  std::optional<std::uint64_t> build_id;
  std::optional<std::int64_t> last_played;   // Unix seconds, only when > 0
  std::optional<std::uint64_t> bytes_to_download;
  std::optional<std::uint64_t> bytes_downloaded;

  bool operator==(const InstalledGame&) const = default;
};

// The app id the client records as running, only while the client process is
// alive (a value left behind by a client that exited never counts).
std::optional<std::uint32_t> running_app_id();

// True when the process named by the client's ActiveProcess pid exists and its
// executable (or, under Wine, its first argument) is the Steam client.
bool is_steam_running();

// True when the last component of `path` (after the last "/" or "\") is
// "steam.exe" with ASCII letters in any case, or exactly "steam" (the Linux
// client's executable). A path ending in a separator gives false.
bool is_steam_exe_path(std::string_view path);

// The "LastPlayed" value of an app manifest, read line by line as text: the
// first line that starts (after white space) with the quoted key decides.
std::optional<std::int64_t> read_last_played(const std::filesystem::path& manifest);
// The same reading of a manifest's text already in memory.
std::optional<std::int64_t> last_played_in(std::string_view content);

// Every installed app of every library, sorted by the full Unicode lower case
// of the name compared byte by byte (stable for equal keys). Empty when Steam
// is not found.
std::vector<InstalledGame> scan_installed_games();

// The scan run on the blocking pool of the task runtime.
enum class JoinError {
  Panicked,   // the scan threw
  Cancelled,  // the task was dropped before it ran (runtime shut down)
};
using ScanResult = std::expected<std::vector<InstalledGame>, JoinError>;

class ScanHandle {
 public:
  struct State;
  explicit ScanHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// Starts the scan as a blocking task; call from inside the task runtime.
ScanHandle spawn_scan_installed_games();

// Calls `done` on the blocking pool once the scan has finished (at once
// when it already has), with the list or the join failure. The caller's task
// does not block while it waits.
void join_scan_installed_games(ScanHandle handle, std::function<void(ScanResult)> done);

// The page's form of one game: keys in the documented order, absent values null.
Json to_json(const InstalledGame& game);

// Body of the page command "installed_games_get" (no arguments): the scan as a
// JSON array. It never fails; the error side exists for the command registry.
std::expected<Json, std::string> installed_games_get();

}  // namespace qm::steam_local
