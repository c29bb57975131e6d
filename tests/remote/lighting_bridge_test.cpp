// The remote lighting bridge on the runtime: a computation at once for the
// Steam game now playing, publication only on change, a failing
// computation costing one publication, the end at shutdown; and the real
// view with the gate closed (the initial value stays, nobody is woken) and
// open (a setting switched off reaches the feed at the next pass).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <atomic>
#include <mutex>

#include "account/account.hpp"
#include "core/runtime.hpp"
#include "remote/lighting_bridge.hpp"
#include "settings/settings.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::lighting;
using namespace std::chrono_literals;

namespace {

struct Bridge {
  NowPlayingFeed::Sender now_tx;
  NowPlayingFeed::Receiver now_rx;
  LightingFeed::Sender light_tx;
  LightingFeed::Receiver light_rx;
  channel::Watch<bool>::Sender stop_tx;
  ShutdownReceiver stop_rx;

  // The task is told to stop, and its end waited for, whatever the test did.
  ~Bridge() {
    stop_tx.send(true);
    test::eventually([&] { return light_rx.sender_gone(); }, 5s, 2ms);
  }
  Bridge()
      : Bridge(NowPlayingFeed::make(std::nullopt), LightingFeed::make(LightingSnapshot{}),
               channel::Watch<bool>::make(false)) {}
  void start(Compute compute, std::chrono::milliseconds pause = 10ms) {
    runtime::global().ensure_running();
    boost::asio::co_spawn(runtime::global().io(),
                          run_bridge_with(std::move(compute), std::move(light_tx), now_rx, stop_rx, pause),
                          boost::asio::detached);
  }

 private:
  Bridge(std::pair<NowPlayingFeed::Sender, NowPlayingFeed::Receiver> n,
         std::pair<LightingFeed::Sender, LightingFeed::Receiver> l,
         std::pair<channel::Watch<bool>::Sender, ShutdownReceiver> s)
      : now_tx(std::move(n.first)),
        now_rx(std::move(n.second)),
        light_tx(std::move(l.first)),
        light_rx(std::move(l.second)),
        stop_tx(std::move(s.first)),
        stop_rx(std::move(s.second)) {}
};

}  // namespace

TEST(LightingBridge, ComputesForTheSteamGamePublishesOnlyChanges) {
  Bridge b;
  std::mutex m;
  std::vector<std::optional<std::uint32_t>> seen;
  std::atomic<bool> fail{false};
  b.now_tx.send(NowPlaying{"steam", "440", std::nullopt, std::nullopt, 0});
  b.start([&](std::optional<std::uint32_t> app) {
    {
      std::lock_guard l(m);
      seen.push_back(app);
    }
    if (fail) throw std::runtime_error("blocking work failed");
    LightingSnapshot v;
    v.available = true;
    if (app) v.game = LightingGameTheme{*app, "pending", {}};
    return v;
  });
  ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(b.light_rx.borrow_and_update().game->app_id, 440u);
  auto passes = [&] {
    std::lock_guard l(m);
    return seen.size();
  };
  const auto before = passes();
  test::eventually([&] { return passes() >= before + 3; }, 5s, 5ms);
  EXPECT_FALSE(b.light_rx.has_changed());  // the same view again wakes nobody

  // Battle.net, or an id that is no app id: no app id.
  b.now_tx.send(NowPlaying{"battlenet", "440", std::nullopt, std::nullopt, 0});
  ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(b.light_rx.borrow_and_update().game, std::nullopt);

  // A failing computation publishes nothing; the loop goes on.
  fail = true;
  b.now_tx.send(NowPlaying{"steam", "570", std::nullopt, std::nullopt, 0});
  const auto at_failure = passes();
  test::eventually([&] { return passes() >= at_failure + 2; }, 5s, 5ms);
  EXPECT_FALSE(b.light_rx.has_changed());
  fail = false;
  ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(b.light_rx.borrow_and_update().game->app_id, 570u);

  b.stop_tx.send(true);
  EXPECT_EQ(b.light_rx.wait_changed(5s), channel::Change::Closed);
  EXPECT_EQ(b.light_rx.borrow().game->app_id, 570u);  // the last value stays
}

TEST(LightingBridge, TheRealViewGateClosedAndOpen) {
  test::AppFixture fx;
  Bridge b;
  b.now_tx.send(NowPlaying{"steam", "440", std::nullopt, std::nullopt, 0});
  std::atomic<int> computed{0};
  b.start(
      [&](std::optional<std::uint32_t> app) {
        ++computed;
        return compute_snapshot(fx.app, app);
      },
      10ms);
  test::eventually([&] { return computed >= 3; }, 5s, 5ms);
  EXPECT_FALSE(b.light_rx.has_changed());  // this build: the initial view stays
  EXPECT_EQ(b.light_rx.borrow(), LightingSnapshot{});

  account::set_test_features(std::vector<std::string>{"lighting"});
  ASSERT_TRUE(settings::put(*fx.db, "lighting_enabled", "1", 1));
  ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
  auto v = b.light_rx.borrow_and_update();
  // The two may reach the view in different passes.
  if (!v.enabled) {
    ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
    v = b.light_rx.borrow_and_update();
  }
  EXPECT_TRUE(v.available);
  EXPECT_TRUE(v.enabled);
  EXPECT_EQ(v.game, (LightingGameTheme{440, "pending", {}}));
  ASSERT_TRUE(settings::put(*fx.db, "lighting_enabled", "0", 2));
  ASSERT_EQ(b.light_rx.wait_changed(5s), channel::Change::Changed);
  v = b.light_rx.borrow_and_update();
  EXPECT_FALSE(v.enabled);
  EXPECT_EQ(v.game, (LightingGameTheme{440, "pending", {}}));  // the game stays

  b.stop_tx.send(true);
  EXPECT_EQ(b.light_rx.wait_changed(5s), channel::Change::Closed);
  account::set_test_features(std::nullopt);
}
