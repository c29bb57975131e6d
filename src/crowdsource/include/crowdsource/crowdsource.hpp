#pragma once
// Install-size sharing: with the installation's consent, the on-disk size of
// every fully installed Steam game between 1 MiB and 500 GiB is reported to
// the maker's service once per size; `installation_submission` remembers
// what was reported.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/db.hpp"
#include "steam_local/steam_local.hpp"

namespace qm::crowdsource {

inline constexpr std::uint64_t MIN_SIZE_BYTES = 1'048'576;        // 1 MiB
inline constexpr std::uint64_t MAX_SIZE_BYTES = 536'870'912'000;  // 500 GiB
inline constexpr std::string_view MODULE = "crowdsource";

struct CrowdsourceError {
  db::DbError db;
};
// Always "db_error".
std::string_view code(const CrowdsourceError& e);

struct SubmitSummary {
  std::uint32_t submitted = 0;
  std::uint32_t skipped = 0;
  std::uint32_t failed = 0;
  bool opted_out = false;
};
// {"submitted","skipped","failed","opted_out"}
Json to_json(const SubmitSummary& s);

// A game whose size may be shared: size known, within the bounds, fully installed.
bool qualifies(const steam_local::InstalledGame& g);

// Reports the games of `games` (the scan when none is given); stops at the
// first game that needs a report while no Steam Web API key is stored.
std::expected<SubmitSummary, CrowdsourceError> submit(db::Db& db);
std::expected<SubmitSummary, CrowdsourceError> submit(db::Db& db, const std::vector<steam_local::InstalledGame>& games);

}  // namespace qm::crowdsource
