// The installed-games scan over a generated Steam tree: 3 libraries holding
// 2,000 app manifests together. The first iteration of the first benchmark
// meets the files as they were just written (page cache warm from writing;
// nothing is dropped), later ones are plain repeated scans.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "steam_local/install.hpp"
#include "steam_local/steam_local.hpp"

namespace fs = std::filesystem;
using namespace qm::steam_local;

namespace {

// Names in upper and lower case, some with multi-byte UTF-8 letters. The index below is taken
// modulo 8, the length of this array.
const char* const kWords[] = {"Alpha", "beta", "\xC3\x89toile", "Zephyr", "m\xC3\xBCnchen", "Omega", "delta", "\xD0\x9C\xD0\xB8\xD1\x80"};

// Writes the whole tree in its constructor and removes it in its destructor; the root override is
// in force only between the two.
struct Tree {
  fs::path root;
  Tree() {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/qm-bench-steam-XXXXXX";
    root = mkdtemp(tmpl);
    const fs::path libs[] = {root / "Steam", root / "lib1", root / "lib2"};
    std::string list = "\"libraryfolders\"\n{\n";
    // The ids run on across the libraries in steps of 10: 10 to 7000, 7010 to 14000, 14010 to
    // 20000. No id repeats, and the depot id, app + 1, never equals an app id.
    int app = 10;
    const int per_lib[] = {700, 700, 600};
    for (int l = 0; l < 3; ++l) {
      fs::create_directories(libs[l] / "steamapps");
      list += "\t\"" + std::to_string(l) + "\"\n\t{\n\t\t\"path\"\t\t\"" + libs[l].string() + "\"\n\t\t\"apps\"\n\t\t{\n";
      for (int i = 0; i < per_lib[l]; ++i, app += 10) {
        list += "\t\t\t\"" + std::to_string(app) + "\"\t\t\"123456\"\n";
        std::ofstream m(app_manifest_path(libs[l], static_cast<std::uint32_t>(app)));
        // App 40 gets word 40 % 8 = 0 and number 40 * 7919 % 10007 = 6543, so it is named "Alpha
        // 6543". The largest product, for app 20000, still fits an int.
        m << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << app << "\"\n\t\"universe\"\t\t\"1\"\n\t\"name\"\t\t\""
          << kWords[app % 8] << " " << (app * 7919 % 10007) << "\"\n\t\"StateFlags\"\t\t\"4\"\n"
          << "\t\"installdir\"\t\t\"Game" << app << "\"\n\t\"LastUpdated\"\t\t\"1700000000\"\n"
          << "\t\"LastPlayed\"\t\t\"1700001000\"\n\t\"SizeOnDisk\"\t\t\"123456789\"\n\t\"buildid\"\t\t\"9999\"\n"
          << "\t\"BytesToDownload\"\t\t\"0\"\n\t\"BytesDownloaded\"\t\t\"0\"\n"
          << "\t\"InstalledDepots\"\n\t{\n\t\t\"" << app + 1 << "\"\n\t\t{\n\t\t\t\"manifest\"\t\t\"123\"\n"
          << "\t\t\t\"size\"\t\t\"123456789\"\n\t\t}\n\t}\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"english\"\n\t}\n}\n";
      }
      list += "\t\t}\n\t}\n";
    }
    list += "}\n";
    // The temporary stream is flushed and closed at the end of this statement, so the list is
    // complete before a scan can look for it.
    std::ofstream(libs[0] / "steamapps" / "libraryfolders.vdf") << list;
    set_root_override(libs[0]);
  }
  ~Tree() {
    set_root_override(std::nullopt);
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, which matters in a
    // destructor.
    fs::remove_all(root, ec);
  }
};

// Built on the first call and shared by both benchmarks.
Tree& tree() {
  static Tree t;
  return t;
}

void BM_ScanFirstRun(benchmark::State& state) {
  // Called ahead of the loop so that writing the files is not timed.
  tree();
  for (auto _ : state) {
    auto games = scan_installed_games();
    // 700 + 700 + 600 manifests were written; another count means the time would be for a
    // different amount of work.
    if (games.size() != 2000) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(games);
  }
}

void BM_ScanWarm(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    auto games = scan_installed_games();
    benchmark::DoNotOptimize(games);
  }
}

}  // namespace

// Exactly one iteration: the first scan after the tree was generated.
BENCHMARK(BM_ScanFirstRun)->Iterations(1)->Unit(benchmark::kMillisecond);
// Registered second, as benchmarks run in the order of registration by default and the other one
// needs the first scan.
BENCHMARK(BM_ScanWarm)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
