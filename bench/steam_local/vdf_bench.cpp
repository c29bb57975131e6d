// Reading large Steam files: an app manifest of small pairs and a library
// list with many app ids, each just under the 16 MiB cap. Reports the time
// per read and the peak resident memory a read adds ("peak_MiB", from
// VmHWM after resetting it through /proc/self/clear_refs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "steam_local/install.hpp"

namespace fs = std::filesystem;
using namespace qm::steam_local;

namespace {

// 4 KiB under the cap. The loops below stop 64 bytes earlier still, which leaves room for the last
// entry and the closing braces.
constexpr std::size_t TARGET = (16u << 20) - 4096;

// Finds the line that begins with the field's name, colon included, and turns its kB figure into
// MiB: 51200 kB gives 50. A missing field gives 0.
double resident_mib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::string_view(field).size(), nullptr) / 1024.0;
  return 0;
}

// Writing 5 sets the kernel's peak figure back to the present resident size. The temporary stream
// is flushed at the end of the statement, so the reset is done on return.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Holds one Steam folder with both large files, and the sizes and the app count that the
// benchmarks report or check against.
struct BigTree {
  fs::path root;
  std::size_t manifest_bytes = 0, list_bytes = 0, list_apps = 0;
  BigTree() {
    char tmpl[] = "/tmp/qm-bench-vdf-XXXXXX";
    root = mkdtemp(tmpl);
    fs::create_directories(root / "steamapps");
    std::string m = "\"AppState\"\n{\n\t\"appid\"\t\t\"7\"\n\t\"name\"\t\t\"Big\"\n\t\"Extra\"\n\t{\n";
    // The keys start again after k999. The longest pair takes 13 bytes and the closing braces 5,
    // so the file ends below TARGET.
    for (std::size_t i = 0; m.size() < TARGET - 64; ++i) m += "\t\t\"k" + std::to_string(i % 1000) + "\"\t\"v\"\n";
    m += "\t}\n}\n";
    manifest_bytes = m.size();
    std::ofstream(app_manifest_path(root, 7)) << m;
    std::string l = "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() + "\"\n\t\t\"apps\"\n\t\t{\n";
    // Each entry has its own id, counting up from 10, and list_apps counts them as they are
    // written; the benchmark expects exactly that many back.
    for (std::uint32_t id = 10; l.size() < TARGET - 64; ++id, ++list_apps) l += "\"" + std::to_string(id) + "\" \"1\"\n";
    l += "\t\t}\n\t}\n}\n";
    list_bytes = l.size();
    std::ofstream(root / "steamapps" / "libraryfolders.vdf") << l;
    set_root_override(root);
  }
  ~BigTree() {
    set_root_override(std::nullopt);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// Both files are written on the first call, which the benchmarks make before their timed loops.
BigTree& tree() {
  static BigTree t;
  return t;
}

void BM_BigManifest(benchmark::State& state) {
  auto& t = tree();
  double peak = 0;
  for (auto _ : state) {
    // The base is read before the reset, so the difference is what the read adds to the memory
    // already resident. The largest of the iterations is kept.
    const double before = resident_mib("VmRSS:");
    reset_peak();
    auto m = read_app_manifest(t.root, 7);
    // The result and the value inside it must both be there.
    if (!m || !*m) state.SkipWithError("manifest not read");
    benchmark::DoNotOptimize(m);
    peak = std::max(peak, resident_mib("VmHWM:") - before);
  }
  state.counters["file_MiB"] = static_cast<double>(t.manifest_bytes) / (1 << 20);
  state.counters["peak_MiB"] = peak;
}
// The iteration count is fixed at three, so the library does not choose one by running time.
BENCHMARK(BM_BigManifest)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BigLibraryList(benchmark::State& state) {
  auto& t = tree();
  double peak = 0;
  for (auto _ : state) {
    const double before = resident_mib("VmRSS:");
    reset_peak();
    auto install = locate();
    // decltype only names the type and calls nothing. When no install is found, libs is an empty
    // value of that type, which the check below turns into an error.
    auto libs = install ? library_folders(*install) : decltype(library_folders(*install)){};
    // The order matters: the first entry is looked at only once the list is known to have one.
    if (!libs || libs->empty() || !(*libs)[0] || (*libs)[0]->app_ids.size() != t.list_apps)
      state.SkipWithError("list not read");
    benchmark::DoNotOptimize(libs);
    peak = std::max(peak, resident_mib("VmHWM:") - before);
  }
  state.counters["file_MiB"] = static_cast<double>(t.list_bytes) / (1 << 20);
  state.counters["apps"] = static_cast<double>(t.list_apps);
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_BigLibraryList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
