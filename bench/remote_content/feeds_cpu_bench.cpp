// The remote server's feed tasks at rest: a Steam game running (a fixture
// Steam folder and process table), Spotify playing (a fake player on a
// private bus, read through the real MPRIS layer), the achievements feed
// following the game, the lighting view; nothing changes. The process's CPU
// time over the measured span, as a share of one core. The fake player
// answers inside this process, so its work is counted too: the figure is an
// upper bound of the feeds' own.
//
// Runs inside a network namespace of its own (it enters one; needs root):
//   build/bench/remote_content/bench_remote_feeds_cpu [--seconds N]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/media_session.hpp"
#include "remote/achievements.hpp"
#include "remote/lighting_bridge.hpp"
#include "remote/media_reader.hpp"
#include "remote/now_playing.hpp"
#include "steam_local/fixture.hpp"
#include "support/fake_mpris.hpp"
#include "support/fake_proc.hpp"
#include "support/kv_writer.hpp"
#include "support/netns.hpp"
#include "support/pictures.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "remote_app.hpp"
#include "support/cpu_time.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  std::string why;
  if (!test::NetNs::enter(why)) {
    std::fprintf(stderr, "no network namespace: %s\n", why.c_str());
    return 2;
  }
  test::PrivateBus bus;
  if (!bus.running()) {
    std::fprintf(stderr, "no private bus: %s\n", bus.why_not().c_str());
    return 2;
  }
  constexpr const char* STEAM_ID = "76561198000000001";
  constexpr std::uint64_t ACCOUNT = 39734273;
  constexpr std::uint32_t APP = 440;
  test::SteamTree steam;
  test::FakeProc proc;
  proc.process(4242, "/opt/steam/ubuntu12_32/steam", "/opt/steam/ubuntu12_32/steam");
  const auto stats_path = remote::achievements::stats_file_path(steam.root, ACCOUNT, APP);
  test::write_kv(remote::achievements::schema_file_path(steam.root, APP),
                 test::schema_file(APP, "Schema Name", {{"1", "0", "ACH_ONE", "Kill 10 bosses!", "Ten of them", "a.jpg"}}));
  test::write_kv(stats_path, test::stats_file({}));
  test::TempDir dir;
  test::write_bytes((dir / "cover.png").string(), test::png_rgb(640, 640, test::solid_rgb(640, 640, 10, 200, 10)));
  test::FakePlayer spotify(bus.address(), "org.mpris.MediaPlayer2.spotify",
                           {"First", {"Ann", "Bo"}, "Album", "file://" + (dir / "cover.png").string()});
  if (!spotify.owned()) return 2;
  platform::MprisMediaSessions sessions(bus.address());

  // The application's own producers and pauses; only the media sessions
  // are the private bus's.
  remote::Content producers;
  producers.media_reader = [&sessions](remote::MediaThreadInputs in) {
    remote::now_playing::read_media_session(sessions, std::move(in));
  };
  producers.now_playing = remote::now_playing::run;
  producers.achievements = remote::achievements::run;
  // The lighting view's task also lets the bench see what now playing says.
  std::mutex playing_mutex;
  std::optional<remote::NowPlayingFeed::Receiver> playing;
  const auto published = [&] {
    std::lock_guard l(playing_mutex);
    return playing && playing->borrow().has_value();
  };
  producers.lighting_bridge = [&](AppHandle& app, remote::LightingFeed::Sender tx, remote::NowPlayingFeed::Receiver np,
                                  remote::ShutdownReceiver stop) {
    {
      std::lock_guard l(playing_mutex);
      playing = np;
    }
    return remote::lighting::run_bridge(app, std::move(tx), std::move(np), std::move(stop));
  };
  test::RemoteApp a(test::Mdns::Recording, std::move(producers));
  a.exec(std::string("INSERT INTO user (steam_id, persona_name, avatar_url, created_at) VALUES ('") + STEAM_ID +
         "', 'Ann', 'a', 1)");
  a.exec(std::string("INSERT INTO game_cache (steam_id, app_id, name, fetched_at) VALUES ('") + STEAM_ID +
         "', 440, 'Tea Party', 1)");
  steam.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", "4242");
  if (a.enable().value != Json(nullptr)) {
    std::fprintf(stderr, "the server did not start\n");
    return 2;
  }
  // Settled: the game published (and with it the track and its art, read
  // by then), then a few quiet passes of every task.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!published() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  if (!published()) {
    std::fprintf(stderr, "the game was not published\n");
    return 2;
  }
  std::this_thread::sleep_for(5s);

  const auto wall0 = std::chrono::steady_clock::now();
  const double cpu0 = qm::bench::cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = qm::bench::cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  std::printf("feed tasks at rest (game, music, achievements, lighting): %.1f ms CPU in %.1f s = %.3f %% of one core\n",
              cpu * 1000.0, wall, 100.0 * cpu / wall);
  (void)a.enable(false);
  return 0;
}
