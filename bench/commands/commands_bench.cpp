// The dispatcher's matching and a few synchronous commands end to end.
// Heap allocations are counted by a replaced global operator new and
// reported per call ("allocs").
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include <fmt/format.h>
#include <unistd.h>

#include "metadata/rows.hpp"
#include "commands/dispatcher.hpp"
#include "db/db.hpp"
#include "shell/shell.hpp"

namespace {
// Counts every call of the replaced operator new on any thread. The benchmarks read it before and
// after their loop and report the difference.
std::atomic<std::uint64_t> g_allocs{0};
}

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Relaxed order is enough because the counter guards no other data. A request for zero bytes asks
// malloc for one, since malloc(0) may return null and that would be taken for a failed allocation.
void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array is counted once as well.
void* operator new[](std::size_t n) { return operator new(n); }
// The memory comes from malloc, so the plain, array and sized forms of delete must all end in
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The least shell the benchmarked commands need: a data folder; every
// other facility is the absent one.
class BenchShell final : public shell::Process {
 public:
  explicit BenchShell(fs::path dir) : dir_(std::move(dir)) {}
  std::expected<fs::path, shell::ShellError> app_data_dir() override { return dir_; }
  std::vector<std::string> args() override { return {}; }
  void exit(int) override {}
  void restart() override {}

 private:
  fs::path dir_;
};

// One seeded database and one app handle shared by the benchmarks. The members are destroyed in
// reverse order, so the app goes before the shell it was given a raw pointer to; keep shell
// declared above app.
struct World {
  fs::path dir;
  std::unique_ptr<BenchShell> shell;
  std::unique_ptr<AppHandle> app;
  std::shared_ptr<db::Db> db;

  World() {
    // The process id keeps two runs at the same time out of each other's folder.
    dir = fs::temp_directory_path() / fmt::format("qm-bench-commands-{}", getpid());
    fs::create_directories(dir);
    shell = std::make_unique<BenchShell>(dir);
    app = std::make_unique<AppHandle>(shell::Facilities{.process = shell.get()});
    db = std::make_shared<db::Db>(std::move(*db::open(dir)));
    // The app shares this same Db, so commands and direct reads through world().db see the same
    // rows.
    app->manage(db);
    auto c = db->lock();
    // A populated settings table and 10,000 metadata rows.
    (void)(*c)->exec(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
        "('theme_accent','rose',1),('theme_background_overlay_opacity','0.5',1),('home_active_tab','group',1),"
        "('library_view_mode','covers',1),('library_sort','playtime',1),('error_log_opt_out','1',1),"
        "('onboarding_completed','1',1),('last_update_check_at','1700000000',1),('machine_name','Den PC',1),"
        "('big_screen_theme','shelf',1),('lighting_enabled','1',1),"
        "('lighting_sources','[\"icue\",\"govee\"]',1),('lighting_govee_lights','[\"a\",\"b\"]',1),"
        "('lighting_default_theme','{\"effect\":\"static\",\"colors\":[\"#112233\"],\"brightness\":80}',1),"
        "('store_region','DE',1),('lighting_board_rest','#A0B0C0',1)");
    (void)(*c)->exec("BEGIN");
    // The ids run from 1 to 10,000 without gaps, and the benchmarks below ask for ids from that
    // range. The surrounding transaction makes the inserts one commit instead of 10,000.
    for (int id = 1; id <= 10000; ++id) {
      (void)(*c)->execute(
          "INSERT INTO app_metadata (app_id, is_multiplayer, category_ids, fetched_at, price_cents, price_currency, "
          "discount_percent, price_fetched_at, cover_url, header_url, tag_ids, hero_url, price_region) "
          "VALUES (?, 1, '[1,2,49]', 1700000000, 1999, 'EUR', 10, 1700000000, 'https://img/c.jpg', "
          "'https://img/h.jpg', '[19,492,1663]', 'https://img/x.jpg', 'DE')",
          id);
    }
    (void)(*c)->exec("COMMIT");
  }
  ~World() {
    // With an error_code, remove_all reports a failed removal through it instead of throwing,
    // which in a destructor would end the process.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on the first call, then kept until the process exits. Callers reach it before they read
// g_allocs, so the allocations of the seeding are not charged to a benchmark.
World& world() {
  static World w;
  return w;
}

// Runs one command per iteration through the dispatcher and reports its allocations. Use it only
// for commands that answer before invoke_handler returns: ok is read straight after the call, and
// the responder holds a reference to it that dies with the iteration.
void call(benchmark::State& state, const std::string& name, const Json& args) {
  AppHandle& app = *world().app;
  const std::uint64_t before = g_allocs.load();
  std::uint64_t failures = 0;
  for (auto _ : state) {
    bool ok = false;
    commands::Invoke inv{name, args, "main", &app, commands::Responder([&ok](bool r, Json) { ok = r; })};
    benchmark::DoNotOptimize(commands::invoke_handler(inv));
    // An answer of false and no answer at all both count as a failure, because ok starts out
    // false.
    failures += ok ? 0 : 1;
  }
  // kAvgIterations divides the total by the iterations: 3,000 allocations over 1,000 iterations
  // show as 3. Building the Invoke and its responder happens inside the loop, so their allocations
  // are included.
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
  if (failures) state.SkipWithError("the command failed");
}

void BM_PingInvoke(benchmark::State& state) { call(state, "ping", Json::object()); }
BENCHMARK(BM_PingInvoke);

// Matching alone: a hit and a miss through `find`, which must not allocate.
void BM_FindPing(benchmark::State& state) {
  // The string is made before the counter is read, so only what find itself allocates can show up.
  const std::string name = "ping";
  const std::uint64_t before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(commands::find(name));
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindPing);

// An unknown name through invoke_handler: the invoke is built once and left
// untouched, so the loop measures the refusal alone.
void BM_UnknownName(benchmark::State& state) {
  // The name is a real command's with one character added, so it differs from "settings_get" only
  // at the very end.
  commands::Invoke inv{"settings_get_", Json::object(), "main", world().app.get(), commands::Responder()};
  const std::uint64_t before = g_allocs.load();
  for (auto _ : state) benchmark::DoNotOptimize(commands::invoke_handler(inv));
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocs.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_UnknownName);

void BM_SettingsGet(benchmark::State& state) { call(state, "settings_get", Json::object()); }
BENCHMARK(BM_SettingsGet)->Unit(benchmark::kMicrosecond);

void BM_AppMetadataGet(benchmark::State& state) {
  // The id list is built once, outside the loop. Every id up to the largest argument, 10,000, has
  // a seeded row, so a larger argument would also ask for rows that don't exist.
  Json ids = Json::array();
  for (std::int64_t i = 1; i <= state.range(0); ++i) ids.push_back(i);
  call(state, "app_metadata_get", Json{{"appIds", ids}});
  // Counts ids rather than calls, which makes the rates for 1, 100 and 10,000 ids comparable.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppMetadataGet)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The reader alone, to tell its share from the JSON answer's.
void BM_LoadAppMetadata(benchmark::State& state) {
  std::vector<std::uint32_t> ids;
  for (std::int64_t i = 1; i <= state.range(0); ++i) ids.push_back(static_cast<std::uint32_t>(i));
  auto& db = *world().db;
  for (auto _ : state) benchmark::DoNotOptimize(db::load_app_metadata(db, ids));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAppMetadata)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
