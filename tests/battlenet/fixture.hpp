/*
 * Encodes product.db records by hand and places them, with aggregate.json, where the reader looks
 * for them. A test nests settings and base in record, concatenates the records and either passes
 * the text to parse or writes it through an Agent. Agent points the shared Wine prefix at its own
 * folder and clears it when destroyed, so two must not be alive at once.
 */
#pragma once
// A Battle.net agent folder in a temporary Wine prefix, and a hand encoder
// of product.db records.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "battlenet/battlenet.hpp"
#include "support/protobuf.hpp"
#include "support/temp_dir.hpp"

namespace qm::test::bnet {

using namespace qm::battlenet;

using pb::key;
using pb::len;
using pb::num;
using pb::varint;

// An empty region or sub-folder leaves its field out, so the parser sees it as absent, not as an
// empty string.
inline std::string settings(const std::string& path, const std::string& region = "", const std::string& sub = "") {
  std::string s = len(1, path);
  if (!region.empty()) s += len(2, region);
  if (!sub.empty()) s += len(13, sub);
  return s;
}
inline std::string base(bool installed, const std::string& version = "", const std::string& build = "", std::uint64_t played = 0) {
  std::string s = num(1, installed ? 1 : 0);
  if (!version.empty()) s += len(7, version);
  if (!build.empty()) s += len(12, build);
  if (played) s += num(21, played);
  return s;
}
inline std::string record(const std::string& uid, const std::string& settings_msg, const std::string& base_msg) {
  return len(1, len(1, uid) + len(3, settings_msg) + len(4, len(1, base_msg)));
}

inline std::vector<BattlenetInstall> parse(const std::string& s) {
  return parse_product_db(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

inline std::vector<std::string> uids(const std::vector<BattlenetGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.uid);
  return out;
}

struct Agent {
  TempDir dir;
  // Initialized from dir, so dir has to be declared first.
  std::filesystem::path folder = dir / "prefix" / "drive_c" / "ProgramData" / "Battle.net" / "Agent";
  Agent() { set_wine_prefix(dir / "prefix"); }
  ~Agent() { set_wine_prefix(std::nullopt); }
  void product_db(const std::string& s) const { write_file(folder / "product.db", s); }
  void aggregate(const std::string& s) const { write_file(folder / "aggregate.json", s); }
};

}  // namespace qm::test::bnet
