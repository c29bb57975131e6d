// The manager's handle: snapshots of the published state and posts on the
// channel, with and without a receiver, and with poisoned locks.
#include <gtest/gtest.h>

#include <stdexcept>

#include "lighting/handle.hpp"
#include "support/fake_shell.hpp"

using namespace qm;
using namespace qm::lighting;

namespace {

// Builds a new value at each call, so a test can change the one it put in the state and still
// compare against an untouched one.
LightingState showing() {
  LightingState s;
  s.active = "preview";
  s.theme = Theme{Effect::Static, {"#112233"}, 50, Vividness::Vivid};
  s.color = "#081119";
  s.sources = {LightingSource::Aura};
  s.problems = {{LightingSource::Aura, "aura_busy"}};
  return s;
}

// The exception leaves the block while the guard is alive; the guard's destructor runs during
// unwinding and marks the lock as poisoned.
void poison(auto& guarded) {
  try {
    auto g = guarded.lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
}

}  // namespace

TEST(LightingHandle, SnapshotIsADeepCopyOfOneState) {
  Guarded<LightingState> state(showing());
  LightingState copy = manager::snapshot(state);
  EXPECT_EQ(copy, showing());
  {
    // Changes a nested string, a vector and a plain string, so storage shared at any of these
    // depths would show in the copy.
    auto g = state.lock();
    (*g)->theme->colors[0] = "#ffffff";
    (*g)->sources.clear();
    (*g)->active = "game";
  }
  EXPECT_EQ(copy, showing());  // nothing shared with the manager's value
}

TEST(LightingHandle, PoisonedStateReadsEmpty) {
  Guarded<LightingState> state(showing());
  poison(state);
  EXPECT_EQ(manager::snapshot(state), LightingState{});
}

TEST(LightingHandle, PostsReachTheReceiverInOrder) {
  auto [tx, rx] = LightingChannel::make();
  test::FakeShell shell;
  AppHandle app(shell);
  manager::send(app, LightingMsg::Reload{});  // nothing managed: nothing happens
  auto handle = std::make_shared<LightingHandle>(std::make_shared<Guarded<LightingState>>(), std::move(tx));
  app.manage(handle);
  ASSERT_EQ(manager::try_handle(app), handle);

  manager::send(app, LightingMsg::Reload{});
  manager::send(*handle, LightingMsg::Select{570u});
  manager::send(*handle, LightingMsg::Preview{Theme{Effect::Cycle, {"#000000"}, 1, std::nullopt}});
  manager::send(*handle, LightingMsg::Calibrate{std::nullopt});
  auto [reply_tx, reply_rx] = channel::Oneshot<std::monostate>::make();
  manager::send(*handle, LightingMsg::Shutdown{std::move(reply_tx)});

  std::vector<std::size_t> kinds;
  while (auto m = rx.try_recv()) kinds.push_back(m->value.index());
  // The numbers are positions in the message variant, in posting order: Reload 0, Select 3,
  // Preview 1, Calibrate 2, Shutdown 4. The Reload sent before the handle was managed would show
  // as a second leading 0.
  EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 3, 1, 2, 4}));
}

TEST(LightingHandle, PostsWithoutAReceiverOrWithAPoisonedSenderAreDropped) {
  auto [tx, rx] = LightingChannel::make();
  LightingHandle handle(std::make_shared<Guarded<LightingState>>(), std::move(tx));
  { auto gone = std::move(rx); }
  manager::send(handle, LightingMsg::Reload{});  // no receiver: dropped, no block, no throw

  auto [tx2, rx2] = LightingChannel::make();
  LightingHandle poisoned(std::make_shared<Guarded<LightingState>>(), std::move(tx2));
  // The receiver rx2 is still alive here, so the empty queue below can only come from the poisoned
  // sender lock.
  poison(poisoned.tx);
  manager::send(poisoned, LightingMsg::Reload{});
  EXPECT_FALSE(rx2.try_recv());
}
