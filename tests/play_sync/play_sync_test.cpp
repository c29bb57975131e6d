// Play sync and the machine list against the maker's service on loopback,
// with a Steam installation laid out in a temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include <fmt/core.h>

#include "commands/dispatcher.hpp"
#include "core/clock.hpp"
#include "play_sync/fingerprint.hpp"
#include "play_sync/play_sync.hpp"
#include "settings/settings.hpp"
#include "steam_local/fixture.hpp"
#include "support/hestmoor_fixture.hpp"

namespace qm {
namespace {

using hestmoor_api::MachineGame;

// SipHash-1-3 with a zero key from Python's own bytes hash (PYTHONHASHSEED=0).
std::uint64_t python_siphash13(const std::string& bytes) {
  // The bytes travel as hex, so NULs, quotes and other shell characters in the input cannot
  // disturb the command line. An empty input is no use here: Python hashes empty bytes to 0
  // without running SipHash.
  std::string hex;
  for (unsigned char c : bytes) hex += fmt::format("{:02x}", c);
  // The mask turns Python's signed hash into the unsigned 64-bit value: -2 becomes
  // 18446744073709551614.
  const std::string cmd = std::string("PYTHONHASHSEED=0 ") + QM_PYTHON3 +
                          " -c \"import sys; print(hash(bytes.fromhex(sys.argv[1])) & 0xFFFFFFFFFFFFFFFF)\" " + hex;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  // A 64-bit number has at most 20 digits, so the line fits with its newline, at which stoull
  // stops.
  char buf[64] = {};
  const bool got = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  // Without output from Python the result is 0, which shows up as a mismatch in the caller.
  return got ? std::stoull(buf) : 0;
}

TEST(PlaySyncFingerprint, MatchesAnIndependentSipHash13) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // SipHash reads blocks of 8 bytes, so lengths 7, 8 and 9 lie just below, on and just above a
  // block. The 0xFF bytes would show a sign extension when bytes are widened.
  std::vector<std::string> inputs = {"a", "abc", std::string(7, 'x'), std::string(8, 'y'), std::string(9, 'z'),
                                     std::string(64, '\xFF')};
  // Edge values: the largest 32-bit app id, a negative time and a time of zero.
  std::vector<MachineGame> games = {{10, 1700000000}, {4294967295u, -1}, {570, 0}};
  inputs.push_back(play_sync::fingerprint_input("Den", "linux", "0.6.0", games));
  inputs.push_back(play_sync::fingerprint_input("Wohnzimmer \xC3\xA4", "windows", "0.6.0", {}));
  // 15, 16 and 17 repeat the block edge at two blocks, this time with random bytes, which may
  // include NUL.
  for (int n : {1, 15, 16, 17, 100}) {
    std::string s;
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() & 0xFF));
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    EXPECT_EQ(play_sync::siphash13_zero_key({p, in.size()}), python_siphash13(in)) << in.size();
  }
}

// Each string is followed by 0xFF, a byte that valid UTF-8 does not contain, so neighbouring
// fields cannot run together. Each game then adds 4 bytes of app id and 8 of time, lowest byte
// first: 0x01020304 becomes 04 03 02 01, and -1 becomes eight 0xFF.
TEST(PlaySyncFingerprint, StreamLayoutAndHexForm) {
  std::vector<MachineGame> games = {{0x01020304u, 0x0102030405060708}, {5, -1}};
  const std::string s = play_sync::fingerprint_input("N", "linux", "1.2.3", games);
  // The literal is split after \xFF because a hex escape takes in the digits that follow, here the
  // 1 of the version. The explicit lengths keep the NUL bytes that a plain C string would end at.
  const std::string expected = std::string("N\xFFlinux\xFF" "1.2.3\xFF") + std::string("\x04\x03\x02\x01", 4) +
                               std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) + std::string("\x05\0\0\0", 4) +
                               std::string(8, '\xFF');
  EXPECT_EQ(s, expected);
  const std::string fp = play_sync::fingerprint("N", "linux", "1.2.3", games);
  EXPECT_EQ(fp.size(), 16u);
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Padded to 16 digits, so a hash with leading zeros keeps its length.
  EXPECT_EQ(fp, fmt::format("{:016x}", python_siphash13(expected)));
}

class PlaySync : public test::HestmoorFixture {
 protected:
  // The manifests are written as 20, 10, 30 to show that the upload sorts by app id. Game 30 has
  // no LastPlayed and so is left out of the upload.
  void SetUp() override {
    HestmoorFixture::SetUp();
    store_key();
    steam.libraries({{steam.root, {10, 20, 30}}});
    test::SteamTree::manifest(steam.root, 20, "\t\"name\"\t\t\"B\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"LastPlayed\"\t\t\"2000\"\n");
    test::SteamTree::manifest(steam.root, 10, "\t\"name\"\t\t\"A\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"LastPlayed\"\t\t\"1000\"\n");
    test::SteamTree::manifest(steam.root, 30, "\t\"name\"\t\t\"C\"\n\t\"StateFlags\"\t\t\"4\"\n");  // never played
    // The spaces around the name must be gone in both the upload and the fingerprint.
    ASSERT_TRUE(settings::put(*fixture.db, "machine_name", " Den ", 1));
  }

  // Goes through the command table instead of calling the module, so the registered name is tested
  // as well.
  commands::Outcome run(std::string_view name) {
    const commands::Command* c = commands::find(name);
    EXPECT_NE(c, nullptr) << name;
    Json args = Json::object();
    commands::Call call(app, name, args);
    return c->body(call);
  }
  // Folds both outcomes into one string; the prefix keeps an error apart from a state of the same
  // name.
  std::string sync() {
    auto r = run("play_sync_run");
    return r ? r->get<std::string>() : "error:" + r.error();
  }
  std::string client_id() { return db::ensure_client_identity(*fixture.db)->client_id; }
  void set(const char* key, const char* value) { ASSERT_TRUE(settings::put(*fixture.db, key, value, 1)); }
  // nullopt means nothing was ever stored, while an empty string is what a successful delete
  // leaves behind.
  std::optional<std::string> last() { return *settings::read(*fixture.db, "play_sync_last"); }

  test::SteamTree steam;
};

// The steps build on each other: each run decides from the record the previous one left, so their
// order matters.
TEST_F(PlaySync, StateSequence) {
  EXPECT_EQ(sync(), "synced");
  auto puts = api.requests("PUT", "/quillmarsh/machine");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body,
            R"({"machine_name":"Den","platform":"linux","app_version":"0.6.0","games":[{"app_id":10,"last_played":1000},{"app_id":20,"last_played":2000}]})");
  EXPECT_EQ(puts[0].header("x-client-id"), client_id());
  EXPECT_EQ(puts[0].header("authorization"), std::string("Bearer ") + kKey);
  auto stored = play_sync::parse_last(*last());
  ASSERT_TRUE(stored);
  std::vector<MachineGame> games = {{10, 1000}, {20, 2000}};
  EXPECT_EQ(stored->fingerprint, play_sync::fingerprint("Den", "linux", "0.6.0", games));
  // The time comes from the parsed record, since the test cannot know it beforehand; the rest is
  // compared byte for byte.
  EXPECT_EQ(*last(), R"({"fingerprint":")" + stored->fingerprint + R"(","synced_at":)" +
                         std::to_string(stored->synced_at) + "}");

  // Same fingerprint and a fresh record, so nothing is sent.
  EXPECT_EQ(sync(), "unchanged");
  set("play_sync_enabled", "0");
  // Switched off with a record still on file, the run removes this machine from the service. It
  // then blanks the record, which is why the next runs answer "disabled" without a request.
  EXPECT_EQ(sync(), "deleted");
  auto deletes = api.requests("DELETE", "/quillmarsh/machines/" + client_id());
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_FALSE(deletes[0].header("x-client-id"));
  EXPECT_FALSE(deletes[0].header("content-type"));
  EXPECT_EQ(deletes[0].body, "");
  EXPECT_EQ(*last(), "");
  EXPECT_EQ(sync(), "disabled");
  EXPECT_EQ(sync(), "disabled");
  // One PUT and one DELETE; the other runs sent nothing.
  EXPECT_EQ(api.requests().size(), 2u);
  set("play_sync_enabled", "1");
  // The data is the same as at the first upload, but the blanked record no longer vouches for it.
  EXPECT_EQ(sync(), "synced");
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/machine").size(), 2u);
}

TEST_F(PlaySync, ChangesAndAgeCauseAnUpload) {
  EXPECT_EQ(sync(), "synced");
  set("machine_name", "Attic");
  EXPECT_EQ(sync(), "synced");
  EXPECT_EQ(sync(), "unchanged");
  // With a LastPlayed, game 30 now enters the list and changes the fingerprint.
  test::SteamTree::manifest(steam.root, 30, "\t\"name\"\t\t\"C\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"LastPlayed\"\t\t\"5\"\n");
  EXPECT_EQ(sync(), "synced");
  // An old record is uploaded again; one just under a day old is not.
  auto stored = *play_sync::parse_last(*last());
  // A day is 86400 seconds. An age of 86000 leaves 400 seconds of slack for a slow test run, and
  // 86401 is just past the limit.
  const auto now = clock::unix_now_secs();
  ASSERT_TRUE(play_sync::store_last(*fixture.db, play_sync::write_last({stored.fingerprint, now - 86000})));
  EXPECT_EQ(sync(), "unchanged");
  ASSERT_TRUE(play_sync::store_last(*fixture.db, play_sync::write_last({stored.fingerprint, now - 86401})));
  EXPECT_EQ(sync(), "synced");
  // Something that is not a record on file counts as no upload.
  set("play_sync_last", R"({"fingerprint":"x"})");
  EXPECT_EQ(sync(), "synced");
  // The uploads are the first one, the new name, the new game, the aged record and the unreadable
  // record.
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/machine").size(), 5u);
}

// The key is checked before anything else. The second run is switched off with a record on file,
// which with a key would send a DELETE.
TEST_F(PlaySync, WithoutAKeyEveryRunIsSignedOutAndSendsNothing) {
  key_store::set_cached_steam_api_key(std::nullopt);
  EXPECT_EQ(sync(), "signed_out");
  set("play_sync_enabled", "0");
  set("play_sync_last", R"({"fingerprint":"0000000000000000","synced_at":1})");
  EXPECT_EQ(sync(), "signed_out");
  EXPECT_EQ(api.requests().size(), 0u);
}

TEST_F(PlaySync, FailedRequestsKeepTheRecordOnFile) {
  // The last argument limits the scripted status to one request, so the next PUT gets the
  // service's normal answer.
  api.script_status("PUT", "/quillmarsh/machine", 401, {}, 1);
  EXPECT_EQ(sync(), "error:unauthorized");
  // No record is written for a failed upload, so the next run tries again.
  EXPECT_FALSE(last());
  EXPECT_EQ(sync(), "synced");
  const auto on_file = last();
  set("play_sync_enabled", "0");
  api.script_status("DELETE", "/quillmarsh/machines/" + client_id(), 500, {}, 1);
  EXPECT_EQ(sync(), "error:hestmoor_error");
  // Keeping the record is what makes the next run repeat the DELETE; blanked too early, it would
  // answer "disabled" and leave the machine on the service.
  EXPECT_EQ(last(), on_file);
  EXPECT_EQ(sync(), "deleted");
}

TEST_F(PlaySync, MachinesListAsReceivedWithThisClientId) {
  api.add_machine(Json::parse(R"({"client_id":"a","machine_name":"Deck","platform":"steamos","updated_at":5,"games":[{"app_id":1,"last_played":2}],"x":1})"));
  // Uploads this machine too, so the list holds two.
  EXPECT_EQ(sync(), "synced");
  auto list = run("machines_list");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ((*list)["this_client_id"], client_id());
  ASSERT_EQ((*list)["machines"].size(), 2u);
  // The unknown field "x" is dropped, the known ones keep their order.
  EXPECT_EQ((*list)["machines"][0].dump(),
            R"({"client_id":"a","machine_name":"Deck","platform":"steamos","updated_at":5,"games":[{"app_id":1,"last_played":2}]})");
  EXPECT_EQ((*list)["machines"][1]["client_id"], client_id());
  EXPECT_FALSE(api.requests("GET", "/quillmarsh/machines").at(0).header("x-client-id"));

  // A single entry without updated_at fails the whole list instead of being skipped.
  api.script("GET", "/quillmarsh/machines",
             test::Reply::json(R"({"machines":[{"client_id":"a","machine_name":"D","platform":"p","games":[]}]})"), 1);
  auto bad = run("machines_list");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "network_error");
  // 4294967296 is one more than a 32-bit app id can hold, and is refused rather than cut down to
  // 0.
  api.script("GET", "/quillmarsh/machines",
             test::Reply::json(R"({"machines":[{"client_id":"a","machine_name":"D","platform":"p","updated_at":1,"games":[{"app_id":4294967296,"last_played":1}]}]})"), 1);
  EXPECT_EQ(run("machines_list").error(), "network_error");
  key_store::set_cached_steam_api_key(std::nullopt);
  // Here a missing key is an error, whereas play_sync_run answers it with the state "signed_out".
  EXPECT_EQ(run("machines_list").error(), "no_api_key");
}

TEST_F(PlaySync, BackgroundTaskRunsAfterItsDelayThenOnItsInterval) {
  play_sync::BackgroundTask task(app, std::chrono::milliseconds(100), std::chrono::milliseconds(50));
  task.start();
  // 40 ms is well inside the first delay of 100 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(task.runs(), 0u);  // still waiting for its first run
  // The loop ends as soon as two runs are counted; the deadline only keeps a stuck task from
  // hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (task.runs() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Stopped before the counts are checked, so no further run gets in between.
  task.stop();
  EXPECT_GE(task.runs(), 2u);
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/machine").size(), 1u);  // then unchanged
}

}  // namespace
}  // namespace qm
