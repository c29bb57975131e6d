// Install-size sharing against the maker's service on loopback, with a Steam
// installation laid out in a temporary folder and a real database.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/dispatcher.hpp"
#include "crowdsource/crowdsource.hpp"
#include "steam_local/fixture.hpp"
#include "support/hestmoor_fixture.hpp"

namespace qm {
namespace {

// Runs the submit command against a temporary Steam library, a real database and a scripted
// service. A test lays out games, creates the identity and opts in, then reads the counters in the
// reply and the requests the service received.
class Crowdsource : public test::HestmoorFixture {
 protected:
  void SetUp() override {
    HestmoorFixture::SetUp();
    store_key();
  }
  void game(std::uint32_t id, std::optional<std::uint64_t> size, bool full = true) {
    // Calling again with a known id keeps one library entry and rewrites its manifest, which is
    // how a test changes a game's size.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    steam.libraries({{steam.root, ids}});
    // Without a size the SizeOnDisk line is left out altogether; full selects the state flags of a
    // finished or an unfinished installation.
    std::string body = "\t\"name\"\t\t\"G" + std::to_string(id) + "\"\n\t\"StateFlags\"\t\t\"" + (full ? "4" : "1026") + "\"\n";
    if (size) body += "\t\"SizeOnDisk\"\t\t\"" + std::to_string(*size) + "\"\n";
    test::SteamTree::manifest(steam.root, id, body);
  }
  // An UPDATE touches nothing when the table is empty, so client_id() has to run first to create
  // the row.
  void opt_in() { fixture.exec("UPDATE client_identity SET crowdsource_opt_out = 0"); }
  // Calls the command's body directly and folds both outcomes into one string, so a failure
  // compares as "error:" plus its code.
  std::string submit() {
    const commands::Command* c = commands::find("installation_sizes_submit");
    Json args = Json::object();
    commands::Call call(app, "installation_sizes_submit", args);
    auto r = c->body(call);
    return r ? r->dump() : "error:" + r.error();
  }
  std::string client_id() { return db::ensure_client_identity(*fixture.db)->client_id; }

  test::SteamTree steam;
  std::vector<std::uint32_t> ids;
};

// No identity is created beforehand, so this also shows that a fresh database counts as opted out.
TEST_F(Crowdsource, OptedOutSendsNothing) {
  game(1, 2'000'000);
  EXPECT_EQ(submit(), R"({"submitted":0,"skipped":0,"failed":0,"opted_out":true})");
  EXPECT_EQ(api.requests().size(), 0u);
}

TEST_F(Crowdsource, SizeBoundsAndOncePerSize) {
  client_id();
  opt_in();
  // Games 1 to 4 straddle both limits, which are inclusive: 1,048,576 bytes is 1 MiB and
  // 536,870,912,000 is 500 GiB. Games 1 and 4 are one byte outside, 5 has no size and 6 is not
  // fully installed, hence four skipped.
  game(1, 1'048'575);
  game(2, 1'048'576);
  game(3, 536'870'912'000ull);
  game(4, 536'870'912'001ull);
  game(5, std::nullopt);
  game(6, 5'000'000, /*full=*/false);
  EXPECT_EQ(submit(), R"({"submitted":2,"skipped":4,"failed":0,"opted_out":false})");
  const auto posts = api.requests("POST", "/quillmarsh/installation");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"app_id":2,"size_bytes":1048576,"platform":"linux"})");
  EXPECT_EQ(posts[1].body, R"({"app_id":3,"size_bytes":536870912000,"platform":"linux"})");
  EXPECT_EQ(posts[0].header("x-client-id"), client_id());
  EXPECT_EQ(posts[0].header("authorization"), std::string("Bearer ") + kKey);

  // Unchanged sizes are not sent again; a changed one is, and its row follows.
  EXPECT_EQ(submit(), R"({"submitted":0,"skipped":6,"failed":0,"opted_out":false})");
  game(2, 2'000'000);
  EXPECT_EQ(submit(), R"({"submitted":1,"skipped":5,"failed":0,"opted_out":false})");
  auto conn = fixture.db->lock();
  auto st = (*conn)->prepare("SELECT size_bytes FROM installation_submission WHERE app_id = 2");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(*st->col_i64(0), 2'000'000);
}

TEST_F(Crowdsource, FailuresAreCountedAndAMissingKeyStopsTheLoop) {
  client_id();
  opt_in();
  game(1, 2'000'000);
  game(2, 3'000'000);
  game(3, 4'000'000);
  // The last argument limits the 500 to one reply, so the first post fails and the loop carries on
  // with the other two.
  api.script_status("POST", "/quillmarsh/installation", 500, {}, 1);
  EXPECT_EQ(submit(), R"({"submitted":2,"skipped":0,"failed":1,"opted_out":false})");
  // Game 1 still needs its report; without a key the loop ends there.
  key_store::set_cached_steam_api_key(std::nullopt);
  game(4, 1);  // too small: counted before the stop
  // All counters stay at zero: the stop comes at game 1, before the unchanged games or the small
  // one would count as skipped, and the stop itself is not a failure.
  EXPECT_EQ(submit(), R"({"submitted":0,"skipped":0,"failed":0,"opted_out":false})");
}

TEST_F(Crowdsource, DatabaseFailuresFailTheCommand) {
  client_id();
  opt_in();
  game(1, 2'000'000);
  // A refused post only adds to the failed counter; a missing table ends the whole command with an
  // error.
  fixture.exec("DROP TABLE installation_submission");
  EXPECT_EQ(submit(), "error:db_error");
}

}  // namespace
}  // namespace qm
