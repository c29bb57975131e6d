/*
 * Exercises the search for the local Steam folder, the reading of its library list and app
 * manifests, and the JSON form of the result, using real files in temporary folders. Most tests
 * build a SteamTree, write a library list and manifests into it, and compare what the scan returns
 * with a fixed list in a fixed order. The two SteamLocate tests steer the search themselves, one
 * by the root override and one by HOME, and put that setting back at their end because it outlives
 * the test.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/runtime.hpp"
#include "fixture.hpp"
#include "steam_local/steam_local.hpp"
#include "steam_local/text.hpp"

using namespace qm;
using namespace qm::steam_local;
using test::SteamTree;

namespace {

// Keeps the scan order, so one comparison checks both which games were found and how they were
// sorted.
std::vector<std::string> names(const std::vector<InstalledGame>& games) {
  std::vector<std::string> out;
  for (const auto& g : games) out.push_back(g.name);
  return out;
}

}  // namespace

TEST(SteamLocate, MissingInstallationGivesEmptyScanAndEmptyArray) {
  test::TempDir empty;
  set_root_override(empty.path());  // no "steamapps" inside
  EXPECT_FALSE(locate());
  EXPECT_TRUE(scan_installed_games().empty());
  // A missing installation is not an error here: the call still succeeds, and its JSON is an empty
  // array, not null.
  auto j = installed_games_get();
  ASSERT_TRUE(j);
  EXPECT_EQ(dump_json(*j), "[]");
  EXPECT_EQ(running_app_id(), std::nullopt);
  EXPECT_FALSE(is_steam_running());
  // The override holds until it is cleared, so leaving it set would point later tests at a folder
  // that is gone.
  set_root_override(std::nullopt);
}

TEST(SteamLocate, FindsTheUsualFoldersUnderHome) {
  test::TempDir home;
  const char* old = std::getenv("HOME");
  // The text is copied because setenv may invalidate what getenv returned. After that, `old`
  // serves only to tell an unset HOME from an empty one.
  std::string saved = old ? old : "";
  setenv("HOME", home.path().c_str(), 1);
  EXPECT_FALSE(locate());
  // With only the Flatpak folder present it must be found, and its registry file is expected under
  // the app's own home, not under the Steam root.
  std::filesystem::create_directories(home / ".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps");
  auto flatpak = locate();
  ASSERT_TRUE(flatpak);
  EXPECT_EQ(flatpak->registry_file, home / ".var/app/com.valvesoftware.Steam/.steam/registry.vdf");
  // Now both installations exist and the native one must win. The link makes ~/.steam/steam a
  // second way to the same folder.
  std::filesystem::create_directories(home / ".local/share/Steam/steamapps");
  std::filesystem::create_directories(home / ".steam");
  std::filesystem::create_directory_symlink(home / ".local/share/Steam", home / ".steam/steam");
  auto native = locate();
  ASSERT_TRUE(native);
  // The root is compared in canonical form, so it must come out the same whether it was reached
  // directly or through the link.
  EXPECT_EQ(native->root, std::filesystem::canonical(home / ".local/share/Steam"));
  EXPECT_EQ(native->registry_file, home / ".steam/registry.vdf");
  if (old) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST(SteamScan, ListsEveryLibrarySkipsMissingAndMalformedManifestsAndSortsByUnicodeLowerCase) {
  SteamTree t;
  const auto lib1 = t.root, lib2 = t.dir / "lib2", lib3 = t.dir / "lib3";
  // 30 has no manifest, 31 is malformed, 32 lacks an AppState block.
  t.libraries({{lib1, {10, 11, 30}}, {lib2, {20, 21, 31, 22}}, {lib3, {32, 23, 24}}});
  // The literal is split after \x89 because a hex escape takes every hex digit that follows, and
  // the C of CLAIR is one.
  SteamTree::manifest(lib1, 10, "\t\"name\"\t\t\"\xC3\x89" "CLAIR\"\n\t\"StateFlags\"\t\t\"4\"\n");
  SteamTree::manifest(lib1, 11, "\t\"name\"\t\t\"Doom\"\n\t\"StateFlags\"\t\t\"1026\"\n");
  SteamTree::manifest(lib2, 20, "\t\"name\"\t\t\"Beta\"\n\t\"StateFlags\"\t\t\"6\"\n");
  SteamTree::manifest(lib2, 21, "\t\"name\"\t\t\"DOOM\"\n");
  SteamTree::manifest(lib2, 22, "\t\"name\"\t\t\"alpha\"\n");
  // The block is never closed, so the whole manifest fails to parse although its appid could be
  // read.
  test::write_file(app_manifest_path(lib2, 31), "\"AppState\"\n{\n\t\"appid\" \"31\"\n");
  test::write_file(app_manifest_path(lib3, 32), "\"Other\" { \"appid\" \"32\" }\n");
  SteamTree::manifest(lib3, 23, "");  // no name
  SteamTree::manifest(lib3, 24, "\t\"name\"\t\t\"\xC3\xA9tude\"\n");  // étude sorts with ÉCLAIR

  const auto games = scan_installed_games();
  // Lower-cased, the order is "", alpha, beta, doom, doom, éclair, étude. Sorting by raw bytes
  // would put "alpha" after "DOOM". The two equal names come out as 11 then 21, which is both
  // library order and id order.
  EXPECT_EQ(names(games), (std::vector<std::string>{"", "alpha", "Beta", "Doom", "DOOM", "\xC3\x89" "CLAIR",
                                                    "\xC3\xA9tude"}));
  std::vector<std::uint32_t> ids;
  for (const auto& g : games) ids.push_back(g.app_id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{23, 22, 20, 11, 21, 10, 24}));

  auto by_id = [&](std::uint32_t id) {
    for (const auto& g : games)
      if (g.app_id == id) return g;
    // Records the failure and hands back a default game, so the remaining checks still run.
    ADD_FAILURE() << "missing " << id;
    return InstalledGame{};
  };
  EXPECT_TRUE(by_id(10).fully_installed);
  EXPECT_TRUE(by_id(20).fully_installed);   // 6: update required and installed
  EXPECT_FALSE(by_id(11).fully_installed);  // 1026
  // 1026 is 1024 + 2 and lacks the bit of value 4, which 4 and 6 (4 + 2) both have; the expected
  // results follow that bit.
  EXPECT_EQ(by_id(11).state_flags, 1026u);
  // Without a StateFlags line the flags count as 0, so the game is listed but not as fully
  // installed.
  EXPECT_EQ(by_id(21).state_flags, 0u);
  EXPECT_FALSE(by_id(21).fully_installed);
}

TEST(SteamScan, ReadsManifestFieldsAndTheirJsonForm) {
  SteamTree t;
  t.libraries({{t.root, {440, 570}}});
  // The size is 2^64 - 1, the largest unsigned 64-bit value, so a signed or floating-point step on
  // the way to JSON would show. The name carries escaped quotes that must be unescaped from the
  // manifest and escaped again in the JSON.
  SteamTree::manifest(t.root, 440,
                      "\t\"name\"\t\t\"Team \\\"Q\\\"\"\n\t\"StateFlags\"\t\t\"1030\"\n\t\"SizeOnDisk\"\t\t\"18446744073709551615\"\n"
                      "\t\"buildid\"\t\t\"123\"\n\t\"LastUpdated\"\t\t\"1700000000\"\n\t\"LastPlayed\"\t\t\"1700000500\"\n"
                      "\t\"BytesToDownload\"\t\t\"50\"\n\t\"BytesDownloaded\"\t\t\"20\"\n");
  // Unparsable numbers count as absent; LastPlayed 0 is not kept.
  SteamTree::manifest(t.root, 570,
                      "\t\"name\"\t\t\"Zed\"\n\t\"SizeOnDisk\"\t\t\"-1\"\n\t\"LastUpdated\"\t\t\"-5\"\n\t\"LastPlayed\"\t\t\"0\"\n"
                      "\t\"buildid\"\t\t\"12x\"\n");
  auto j = installed_games_get();
  ASSERT_TRUE(j);
  // The comparison is on exact text, so key order counts too. Absent values appear as null instead
  // of being left out, except state_flags, which falls back to 0. "12x" gives null, not 12:
  // trailing characters spoil the whole number.
  EXPECT_EQ(dump_json(*j),
            R"([{"app_id":440,"name":"Team \"Q\"","size_bytes":18446744073709551615,"state_flags":1030,)"
            R"("last_updated":1700000000,"fully_installed":true,"build_id":123,"last_played":1700000500,)"
            R"("bytes_to_download":50,"bytes_downloaded":20},)"
            R"({"app_id":570,"name":"Zed","size_bytes":null,"state_flags":0,"last_updated":null,)"
            R"("fully_installed":false,"build_id":null,"last_played":null,"bytes_to_download":null,)"
            R"("bytes_downloaded":null}])");
}

TEST(SteamScan, ReadsTheOlderLibraryListFromManifestFiles) {
  SteamTree t;
  const auto lib2 = t.dir / "lib2";
  // In this older form a numbered key holds the path directly and no apps are listed.
  // TimeNextStatsReport sits among those keys and must not be taken for a library.
  test::write_file(t.root / "steamapps" / "libraryfolders.vdf",
                   "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1\"\n\t\"1\"\t\t\"" + lib2.string() + "\"\n}\n");
  SteamTree::manifest(t.root, 7, "\t\"name\"\t\t\"b\"\n");
  SteamTree::manifest(lib2, 5, "\t\"name\"\t\t\"a\"\n");
  auto install = locate();
  ASSERT_TRUE(install);
  auto libs = library_folders(*install);
  ASSERT_TRUE(libs);
  // Only lib2 is named in the file; the other entry is the Steam root itself, which comes first.
  ASSERT_EQ(libs->size(), 2u);
  ASSERT_TRUE((*libs)[0]);
  // With no app list to go by, the ids come from the manifest files present in the folder.
  EXPECT_EQ((*libs)[0]->app_ids, std::vector<std::uint32_t>{7});
  EXPECT_EQ(names(scan_installed_games()), (std::vector<std::string>{"a", "b"}));
}

TEST(SteamScan, BrokenLibraryListOrEntryIsSkipped) {
  SteamTree t;
  EXPECT_TRUE(scan_installed_games().empty());  // no list at all
  test::write_file(t.root / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" ");
  EXPECT_TRUE(scan_installed_games().empty());
  // An entry without a path fails alone; the next entry is still read.
  test::write_file(t.root / "steamapps" / "libraryfolders.vdf",
                   "\"libraryfolders\" { \"0\" { \"apps\" { \"1\" \"0\" } } \"1\" { \"path\" \"" + t.root.string() +
                       "\" \"apps\" { \"2\" \"0\" \"junk\" \"0\" } } }");
  // App 1 is listed only by the entry without a path. Its manifest lies in the folder that entry
  // "1" names, yet it must not show up, because that entry lists app 2 alone; its "junk" key is
  // dropped without failing the entry.
  SteamTree::manifest(t.root, 1, "\t\"name\"\t\t\"one\"\n");
  SteamTree::manifest(t.root, 2, "\t\"name\"\t\t\"two\"\n");
  auto libs = library_folders(*locate());
  ASSERT_TRUE(libs);
  ASSERT_EQ(libs->size(), 2u);
  // A failed entry keeps its place in the list as an error, so the size stays 2.
  EXPECT_FALSE((*libs)[0]);
  EXPECT_EQ(names(scan_installed_games()), std::vector<std::string>{"two"});
}

TEST(SteamText, LowerCaseIsFullUnicode) {
  EXPECT_EQ(text::to_lower("ABC xyz"), "abc xyz");
  EXPECT_EQ(text::to_lower("\xC3\x89" "CLAIR"), "\xC3\xA9" "clair");                    // ÉCLAIR
  EXPECT_EQ(text::to_lower("\xD0\x9C\xD0\x98\xD0\xA0"), "\xD0\xBC\xD0\xB8\xD1\x80");    // МИР
  // The same capital gives two results: σ (CF 83) at the start and ς (CF 82) at the end of the
  // word. Mapping one character at a time could not tell them apart.
  EXPECT_EQ(text::to_lower("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x82");    // ΣΟΣ, final sigma
  // Two bytes become three, i plus a combining dot, so the result can be longer than the input.
  EXPECT_EQ(text::to_lower("\xC4\xB0"), "i\xCC\x87");                                  // İ grows
  // The stray byte becomes U+FFFD (EF BF BD) and the letters around it are still lowered.
  EXPECT_EQ(text::to_lower("A\xFF" "B"), "a\xEF\xBF\xBD" "b");                         // ill-formed byte
}

TEST(SteamScan, SpawnAndJoinOnTheRuntime) {
  SteamTree t;
  t.libraries({{t.root, {1}}});
  SteamTree::manifest(t.root, 1, "\t\"name\"\t\t\"one\"\n");
  std::promise<ScanResult> p;
  auto f = p.get_future();
  // The scan is started and joined from a task on the runtime, and its result comes back through a
  // callback. The promise carries it to the test thread.
  runtime::global().spawn([&p] {
    auto h = spawn_scan_installed_games();
    join_scan_installed_games(std::move(h), [&p](ScanResult r) { p.set_value(std::move(r)); });
  });
  // The bounded wait turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(names(*r), std::vector<std::string>{"one"});
}

TEST(SteamScan, AByteOrderMarkIsReadAndOversizedFilesAreMalformed) {
  SteamTree t;
  t.libraries({{t.root, {1, 2, 3}}});
  test::write_file(app_manifest_path(t.root, 1), "\xEF\xBB\xBF\"AppState\"\n{\n\t\"appid\"\t\t\"1\"\n\t\"name\"\t\t\"bom\"\n}\n");
  SteamTree::manifest(t.root, 2, "\t\"name\"\t\t\"plain\"\n");
  // Just over the cap, made of harmless comment lines after a valid block.
  std::string big = "\"AppState\"\n{\n\t\"appid\"\t\t\"3\"\n\t\"name\"\t\t\"big\"\n}\n";
  // Each line is 64 bytes (3 + 60 + 1), so the loops below stop at most 64 bytes past the cap.
  const std::string line = "// " + std::string(60, 'x') + "\n";
  while (big.size() <= MAX_STEAM_FILE_BYTES) big += line;
  test::write_file(app_manifest_path(t.root, 3), big);
  // Read directly, the oversized manifest reports an error; the scan below just leaves that game
  // out.
  EXPECT_EQ(read_app_manifest(t.root, 3).error(), ManifestError::Malformed);
  EXPECT_EQ(names(scan_installed_games()), (std::vector<std::string>{"bom", "plain"}));

  // The same for the library list.
  std::string list = "\"libraryfolders\" { \"0\" { \"path\" \"" + t.root.string() + "\" \"apps\" { \"2\" \"0\" } } }\n";
  while (list.size() <= MAX_STEAM_FILE_BYTES) list += line;
  // The valid entry stands at the very start, so size alone makes this fail, and the whole list is
  // refused instead of being cut at the cap.
  test::write_file(t.root / "steamapps" / "libraryfolders.vdf", list);
  auto libs = library_folders(*locate());
  ASSERT_FALSE(libs);
  EXPECT_EQ(libs.error(), LibraryError::Malformed);
}
