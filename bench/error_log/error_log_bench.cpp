// error_log::record throughput (open, append, close per record, with the
// rotations that come every 1 MiB) from one and from eight threads. The
// threads are not task-runtime threads, so no upload is ever started.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "error_log/error_log.hpp"

namespace {

std::filesystem::path make_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

struct Log {
  Log() : dir(make_dir()) { qm::error_log::init(dir, "0b6f4c1e-3f5a-4d2b-9c7e-1a2b3c4d5e6f"); }
  ~Log() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

Log& log() {
  static Log l;
  return l;
}

void BM_Record(benchmark::State& state) {
  (void)log();
  for (auto _ : state) qm::error_log::record("network_error", "library");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Record)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
