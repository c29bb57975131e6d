// The command handler on a real application: the lighting gate, the writes,
// the page event, and the media channel's end.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "remote/host.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"

using namespace qm;
using remote::LightingCommand;
using remote::MediaCommand;

namespace {

std::vector<std::string> changed_events(test::RemoteApp& a) {
  std::vector<std::string> out;
  for (const auto& e : a.shell.events())
    if (e.name == "remote://changed") out.push_back(dump_json(e.payload));
  return out;
}

struct GateOpen {
  GateOpen() { account::set_test_features(std::vector<std::string>{"lighting"}); }
  ~GateOpen() { account::set_test_features(std::nullopt); }
};

const LightingCommand ALL[] = {{LightingCommand::SetEnabled{true}}, {LightingCommand::SetSyncAll{true}},
                               {LightingCommand::UseAuto{620}}};

TEST(RemoteHost, WithTheGateClosedLightingCommandsChangeNothing) {
  test::RemoteApp a;
  auto [tx, rx] = remote::MediaCommands::make();
  remote::host::AppCommandHandler h(a.app, std::move(tx));
  for (const auto& c : ALL) EXPECT_EQ(h.lighting(c), std::unexpected(std::string("feature_off")));
  EXPECT_FALSE(settings::read(*a.db, "lighting_enabled")->has_value());
  EXPECT_FALSE(settings::read(*a.db, "lighting_sync_all")->has_value());
  EXPECT_TRUE(changed_events(a).empty());
}

TEST(RemoteHost, WithTheGateOpenWritesThenTellsThePage) {
  GateOpen open;
  test::RemoteApp a;
  auto [tx, rx] = remote::MediaCommands::make();
  remote::host::AppCommandHandler h(a.app, std::move(tx));
  EXPECT_TRUE(h.lighting({LightingCommand::SetEnabled{false}}).has_value());
  EXPECT_TRUE(h.lighting({LightingCommand::SetSyncAll{true}}).has_value());
  EXPECT_TRUE(h.lighting({LightingCommand::UseAuto{620}}).has_value());
  EXPECT_EQ(settings::read(*a.db, "lighting_enabled")->value(), "0");
  EXPECT_EQ(settings::read(*a.db, "lighting_sync_all")->value(), "1");
  EXPECT_EQ(changed_events(a), (std::vector<std::string>{R"({"appId":null})", R"({"appId":null})", R"({"appId":620})"}));

  // A write that fails: "lighting_failed", and nothing is announced.
  a.poison_db();
  for (const auto& c : ALL) EXPECT_EQ(h.lighting(c), std::unexpected(std::string("lighting_failed")));
  EXPECT_EQ(changed_events(a).size(), 3u);
}

TEST(RemoteHost, MediaCommandsAreQueuedUntilTheReaderIsGone) {
  test::RemoteApp a;
  auto [tx, rx] = remote::MediaCommands::make();
  remote::host::AppCommandHandler h(a.app, std::move(tx));
  EXPECT_TRUE(h.media(MediaCommand::PlayPause).has_value());
  EXPECT_TRUE(h.media(MediaCommand::Previous).has_value());
  EXPECT_EQ(rx.try_recv(), std::optional(MediaCommand::PlayPause));
  EXPECT_EQ(rx.try_recv(), std::optional(MediaCommand::Previous));
  { auto gone = std::move(rx); }
  EXPECT_EQ(h.media(MediaCommand::Next), std::unexpected(std::string("media_unavailable")));
  // The lighting side does not depend on it.
  EXPECT_EQ(h.lighting({LightingCommand::SetEnabled{true}}), std::unexpected(std::string("feature_off")));
}

}  // namespace
