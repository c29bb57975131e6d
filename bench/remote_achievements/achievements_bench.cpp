// The achievements feed's costs. "IdlePass": one pass while a Steam game is
// followed and its stats file has not changed (two settings reads and one
// file-attribute query, each handed to the blocking pool); "cpu_us" is the
// whole process's CPU time per pass, all threads counted (goal: under
// 100 us), "wall_us_per_pass" the time one takes. "ParseSchema"/"ReadSchemaFile": the binary KeyValues reader over
// a schema file of about 4 MB, in memory and from the file with the schema
// taken apart, in MB/s.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <ctime>
#include <memory>

#include "app/handle.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "remote/achievements.hpp"
#include "steam_local/install.hpp"
#include "support/fake_shell.hpp"
#include "support/kv_writer.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::achievements;

namespace {

constexpr std::uint32_t APP = 440;
constexpr std::int64_t PLAY_START = 1'700'000'000;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::vector<std::uint8_t> big_schema() {
  std::vector<test::KvSchemaEntry> entries;
  std::vector<std::uint8_t> bytes;
  for (int stat = 0; bytes.size() < (4u << 20); ++stat) {
    for (int bit = 0; bit < 32; ++bit)
      entries.push_back({std::to_string(stat), std::to_string(bit), "ACH_" + std::to_string(stat) + "_" + std::to_string(bit),
                         "An achievement of some length " + std::to_string(bit),
                         "What one does to earn it, described in a sentence or two.", "0123456789abcdef0123456789abcdef.jpg"});
    if (stat % 64 == 63) bytes = test::schema_file(APP, "Bench Game", entries, "german");
  }
  return bytes;
}

const std::vector<std::uint8_t>& schema_bytes() {
  static const auto b = big_schema();
  return b;
}

void ParseSchema(benchmark::State& state) {
  const auto& bytes = schema_bytes();
  for (auto _ : state) {
    auto root = parse_kv(bytes);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(ParseSchema)->Unit(benchmark::kMillisecond);

void ReadSchemaFile(benchmark::State& state) {
  test::TempDir dir;
  const auto path = dir / "UserGameStatsSchema_440.bin";
  test::write_kv(path, schema_bytes());
  std::size_t count = 0;
  for (auto _ : state) {
    auto schema = load_schema(path, "german");
    count = schema.achievements.size();
    benchmark::DoNotOptimize(schema);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * schema_bytes().size()));
  state.counters["achievements"] = static_cast<double>(count);
}
BENCHMARK(ReadSchemaFile)->Unit(benchmark::kMillisecond);

void IdlePass(benchmark::State& state) {
  test::TempDir dir;
  test::FakeShell shell(dir.path());
  AppHandle app{shell};
  auto conn = db::open(dir.path());
  if (!conn) {
    state.SkipWithError("no database");
    return;
  }
  auto db = std::make_shared<db::Db>(std::move(*conn));
  {
    auto c = db->lock();
    (void)(*c)->exec("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('76561198000000001', 'A', 'a', 1)");
    (void)(*c)->exec("INSERT INTO settings (key, value, updated_at) VALUES ('remote_enabled', '1', 1)");
  }
  app.manage(db);
  const auto root = dir / "Steam";
  std::filesystem::create_directories(root / "steamapps");
  steam_local::set_root_override(root);
  test::write_kv(stats_file_path(root, 39734273, APP), test::stats_file({{{"1", "0"}, PLAY_START + 5}}));
  test::write_kv(schema_file_path(root, APP), test::schema_file(APP, "G", {{"1", "0", "A", "One", "", {}}}));

  auto [np_tx, np_rx] = NowPlayingFeed::make(NowPlaying{"steam", "440", "G", {}, PLAY_START * 1000});
  auto [tx, rx] = AchievementsFeed::make({});
  Environment env;
  env.now_ms = [] { return (PLAY_START + 60) * 1000; };
  env.language = [] { return std::string("english"); };
  // The web hosts are unreachable: the first pass's fetch fails at once.
  endpoints::Endpoints e;
  e.steam_api = e.achievement_stats = "http://127.0.0.1:1";
  endpoints::set(e);
  Feed feed(app, std::move(env));
  auto pass = [&] {
    boost::asio::co_spawn(runtime::global().blocking(), feed.pass(tx, np_rx), boost::asio::use_future).get();
  };
  pass();  // follows the game, reads the stats file, publishes
  if (rx.borrow().size() != 1) state.SkipWithError("the first pass published nothing");
  // Passes back to back inside one coroutine on the blocking pool, as the
  // task runs them (without its 500 ms pauses), so the bench thread's own
  // hand-overs are not counted.
  constexpr int BATCH = 100;
  auto batch = [&]() -> boost::asio::awaitable<void> {
    for (int i = 0; i < BATCH; ++i) co_await feed.pass(tx, np_rx);
  };
  double cpu = 0;
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    boost::asio::co_spawn(runtime::global().blocking(), batch(), boost::asio::use_future).get();
    cpu += process_cpu_seconds() - before;
  }
  const double passes = static_cast<double>(state.iterations()) * BATCH;
  state.counters["cpu_us_per_pass"] = benchmark::Counter(cpu * 1e6 / passes);
  state.counters["wall_us_per_pass"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * BATCH, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (rx.borrow().size() != 1) state.SkipWithError("an idle pass published");
  steam_local::set_root_override(std::nullopt);
  endpoints::reset();
}
BENCHMARK(IdlePass)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
