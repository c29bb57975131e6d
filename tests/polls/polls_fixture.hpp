#pragma once
// The maker's service on loopback with a signed-in device, a signed-in Steam
// user in a real database, a Steam installation in a temporary folder and the
// error log in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "auth/user.hpp"
#include "commands/dispatcher.hpp"
#include "error_log/error_log.hpp"
#include "error_log/testing.hpp"
#include "key_store/key_store.hpp"
#include "steam_local/fixture.hpp"
#include "support/hestmoor_fixture.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

class PollsFixture : public HestmoorFixture {
 protected:
  static constexpr const char* kToken = "DEVICETOKEN-1";
  static constexpr const char* kMe = "76561198000000001";

  void SetUp() override {
    HestmoorFixture::SetUp();
    error_log::testing::reset();
    std::filesystem::create_directories(logs.path() / "logs");
    error_log::init(logs.path() / "logs", "00000000-0000-4000-8000-000000000000");
    ASSERT_TRUE(key_store::set(key_store::DEVICE_TOKEN, kToken));
    api.set_account(kToken, kMe, {});
    sign_in_user("https://avatars.example/ann.jpg");
  }
  void TearDown() override {
    error_log::testing::reset();
    HestmoorFixture::TearDown();
  }

  void sign_in_user(std::string avatar) {
    db::User u{kMe, "Ann", std::move(avatar), false, 1};
    ASSERT_TRUE(db::replace_user(*fixture.db, u));
  }

  // Lines of the error log so far.
  std::vector<std::string> log_lines() {
    std::ifstream in(logs.path() / "logs" / error_log::LOG_FILE_NAME);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }

  commands::Outcome run(std::string_view name, Json args = Json::object()) {
    const commands::Command* c = commands::find(name);
    EXPECT_NE(c, nullptr) << name;
    if (!c) return std::unexpected(std::string("missing"));
    commands::Call call(app, name, args);
    return c->body(call);
  }

  TempDir logs;
  SteamTree steam;
};

}  // namespace qm::test
