#pragma once
// The Steam client's download queue, read from its user interface: the
// download it is working on now and every entry of its download list. A
// fixed script runs inside the client's page; its value is read strictly
// into the records below and written back out with the same keys.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "steam_cdp/devtools.hpp"
#include "steam_cdp/error.hpp"

namespace qm::steam_cdp {

struct Overview {
  std::uint32_t app_id = 0;  // 0 when nothing is downloading
  std::string phase;         // "None" when nothing is downloading
  bool paused = false;
  std::uint64_t network_bytes_per_second = 0;
  std::uint64_t disc_bytes_per_second = 0;
  std::uint8_t percent = 0;
  std::optional<std::uint64_t> eta_seconds;

  bool operator==(const Overview&) const = default;
};

struct DownloadItem {
  std::uint32_t app_id = 0;
  bool active = false;
  bool paused = false;
  bool completed = false;
  std::int64_t queue_index = -1;  // -1 when the client gives none
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint8_t percent = 0;
  std::optional<std::uint64_t> eta_seconds;

  bool operator==(const DownloadItem&) const = default;
};

struct Downloads {
  Overview overview;
  std::vector<DownloadItem> items;

  bool operator==(const Downloads&) const = default;
};

// The body of the store expression that reads the queue.
extern const std::string_view QUEUE_SCRIPT;

// Reads the script's value: every listed key present and of its exact kind
// (integers as JSON integers within their width, no null but for
// etaSeconds), other keys ignored. None on the first violation anywhere.
std::optional<Downloads> read_downloads(const Json& value);

// The page's form: keys in the order of the records, etaSeconds always
// written (null when none).
Json to_json(const Downloads& d);

// Evaluates the queue script in the client and reads its value. StoreMissing
// when no store is found, Script when the value cannot be read, and the
// evaluation's own failures.
std::expected<Downloads, SteamCdpError> download_queue(const Limits& limits = {});

}  // namespace qm::steam_cdp
