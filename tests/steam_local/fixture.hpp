#pragma once
// A Steam installation laid out in a temporary folder, used as the located
// installation for as long as the fixture lives.
#include <cstdint>
#include <string>
#include <vector>

#include "steam_local/install.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

struct SteamTree {
  TempDir dir;
  std::filesystem::path root = dir / "Steam";

  SteamTree() {
    std::filesystem::create_directories(root / "steamapps");
    steam_local::set_root_override(root);
  }
  ~SteamTree() { steam_local::set_root_override(std::nullopt); }

  struct Lib {
    std::filesystem::path folder;
    std::vector<std::uint32_t> apps;
  };
  // Writes steamapps/libraryfolders.vdf in the client's current form.
  void libraries(const std::vector<Lib>& libs) const {
    std::string s = "\"libraryfolders\"\n{\n\t\"contentstatsid\"\t\t\"-1\"\n";
    for (std::size_t i = 0; i < libs.size(); ++i) {
      s += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libs[i].folder.string() + "\"\n";
      s += "\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n";
      for (auto id : libs[i].apps) s += "\t\t\t\"" + std::to_string(id) + "\"\t\t\"1000\"\n";
      s += "\t\t}\n\t}\n";
    }
    s += "}\n";
    write_file(root / "steamapps" / "libraryfolders.vdf", s);
  }
  // Writes an app manifest with the given extra lines inside AppState.
  static void manifest(const std::filesystem::path& library, std::uint32_t id, const std::string& body) {
    write_file(steam_local::app_manifest_path(library, id),
               "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(id) + "\"\n" + body + "}\n");
  }
  void registry(const std::string& steam_values, const std::string& active_pid) const {
    std::string s = "\"Registry\"\n{\n\t\"HKCU\"\n\t{\n\t\t\"Software\"\n\t\t{\n\t\t\t\"Valve\"\n\t\t\t{\n";
    s += "\t\t\t\t\"Steam\"\n\t\t\t\t{\n" + steam_values;
    if (!active_pid.empty()) s += "\t\t\t\t\t\"ActiveProcess\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"pid\"\t\t\"" + active_pid + "\"\n\t\t\t\t\t}\n";
    s += "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
    write_file(root / "registry.vdf", s);
  }
};

}  // namespace qm::test
