#pragma once
// The "download" member of a friends-playing game: the crowdsourced install
// size and its estimate, or else the minimum storage the store lists for the
// game (kept for 30 days in `app_storage_requirement`) at the same speed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "db/db.hpp"

namespace qm::friends_playing {

// A stored requirement is used while now - fetched_at is at most this (one
// second short of 30 days).
inline constexpr std::int64_t REQUIREMENT_FRESH_SECS = 2591999;

struct PlayingDownload {
  enum class Status { Ready, NeedsSpeedTest, SizeUnknown };
  enum class Source { Crowd, Requirement };
  Status status = Status::SizeUnknown;
  std::uint64_t size_bytes = 0;        // Ready, NeedsSpeedTest
  Source source = Source::Crowd;       // Ready, NeedsSpeedTest
  std::uint64_t estimate_seconds = 0;  // Ready

  bool operator==(const PlayingDownload&) const = default;
};

// {"status", then "size_bytes", "size_source" and "estimate_seconds" as the kind has them}.
Json to_json(const PlayingDownload& d);

// The byte count a store "minimum" requirement text names after its first
// storage marker ("storage:", "hard drive:", "hard disk space:", "hard
// disk:", "disk space:", tried in that order); units TB, GB and MB as powers
// of ten. None when no marker, number or unit can be read, or for 0.
std::optional<std::uint64_t> storage_requirement_bytes(std::string_view minimum);

// The download of one app; never fails (every failure inside ends in a
// smaller answer, "size_unknown" at worst).
PlayingDownload download_for_app(db::Db& db, std::uint32_t app_id);
// The same with a clock of the caller's (Unix seconds).
PlayingDownload download_for_app(db::Db& db, std::uint32_t app_id, const std::function<std::int64_t()>& now);

}  // namespace qm::friends_playing
