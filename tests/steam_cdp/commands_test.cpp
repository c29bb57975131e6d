// The direct-update commands through the dispatcher: a real database, the
// error log in a temporary folder, the fake debugging endpoint, a Steam
// installation in a temporary folder and real processes standing in for the
// Steam client.
#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

#include "support/app_fixture.hpp"
#include "platform/proc.hpp"
#include "platform/spawn.hpp"
#include "steam_cdp/client.hpp"
#include "steam_cdp/downloads.hpp"
#include "steam_cdp/fixture.hpp"
#include "steam_cdp/marker.hpp"
#include "steam_local/fixture.hpp"
#include "steam_local/steam_local.hpp"

using namespace qm;
using namespace std::chrono_literals;
using test::AppFixture;
using test::DevToolsAt;
using test::FakeDevTools;
using test::ok;
using test::rejected;
using test::SteamTree;
using test::WsStep;
namespace fs = std::filesystem;

namespace {

// What the fake page returns for the queue. It carries two members more than the command passes
// on, updateState in the overview and name in the first item, so that their removal can be
// checked.
const Json QUEUE = Json::parse(R"({
  "overview": {"appId": 570, "phase": "Downloading", "paused": false, "networkBytesPerSecond": 5000000,
               "discBytesPerSecond": 3000000, "percent": 12, "etaSeconds": 340, "updateState": "x"},
  "items": [{"appId": 570, "active": true, "paused": false, "completed": false, "queueIndex": 0,
             "downloadedBytes": 100, "totalBytes": 800, "percent": 12, "etaSeconds": 340, "name": "Dota 2"},
            {"appId": 440, "active": false, "paused": true, "completed": false, "queueIndex": 1,
             "downloadedBytes": 0, "totalBytes": 64, "percent": 0, "etaSeconds": null}]})");

// The exact text expected for QUEUE. Comparing text and not parsed values also pins the order of
// the keys, the null etaSeconds of the second item and the absence of the two extra members.
const char* QUEUE_REPLY =
    R"({"overview":{"appId":570,"phase":"Downloading","paused":false,"networkBytesPerSecond":5000000,)"
    R"("discBytesPerSecond":3000000,"percent":12,"etaSeconds":340},"items":[)"
    R"({"appId":570,"active":true,"paused":false,"completed":false,"queueIndex":0,"downloadedBytes":100,)"
    R"("totalBytes":800,"percent":12,"etaSeconds":340},)"
    R"({"appId":440,"active":false,"paused":true,"completed":false,"queueIndex":1,"downloadedBytes":0,)"
    R"("totalBytes":64,"percent":0,"etaSeconds":null}]})";

// The application fixture joined to a fake debugging endpoint. The order of the members matters:
// `at` takes its address from `steam`, so `steam` must be declared first, and it is then also
// destroyed last.
struct CdpApp : AppFixture {
  FakeDevTools steam;
  DevToolsAt at{steam.base_url()};

  // Writes the setting straight into the table, past the application's own commands, so that odd
  // values can be stored too. The value is pasted into the SQL text and must not contain a single
  // quote.
  void direct_updates(const char* value) {
    exec(std::string("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('steam_direct_updates', '") +
         value + "', 0)");
  }
  // Adds up both ways of reaching the endpoint, so a result of 0 means that neither a target list
  // was asked for nor a WebSocket opened.
  std::size_t contacts() const { return steam.target_list_requests() + steam.websocket_connections(); }
};

}  // namespace

TEST(SteamCdpCommands, DirectUpdatesOffSendsNothingAndLogsNothing) {
  CdpApp a;
  const std::pair<std::string, Json> calls[] = {
      {"steam_downloads_get", Json::object()},
      {"steam_update_start", Json{{"appIds", Json::array({570})}}},
      {"steam_update_pause", Json{{"appId", 570}}},
  };
  // Near misses such as "true" or "1 " with a trailing blank must count as off; the other tests
  // switch the feature on with exactly "1". An empty entry skips the write and leaves the table as
  // it is.
  for (const char* stored : {"", "0", "true", "on", "1 ", "yes"}) {
    if (*stored) a.direct_updates(stored);
    for (const auto& [name, args] : calls) EXPECT_EQ(a.call(name, args), rejected("steam_direct_off")) << name << stored;
  }
  EXPECT_EQ(a.contacts(), 0u);
  EXPECT_TRUE(a.records().empty());
}

TEST(SteamCdpCommands, DownloadsGetWritesTheQueueInItsOrder) {
  CdpApp a;
  a.direct_updates("1");
  a.steam.answer(QUEUE);
  auto answer = a.call("steam_downloads_get");
  ASSERT_TRUE(answer.ok) << answer;
  EXPECT_EQ(dump_json(answer.value), QUEUE_REPLY);
  EXPECT_TRUE(a.records().empty());
  // The queue script itself went out, wrapped in the store expression.
  ASSERT_EQ(a.steam.expressions().size(), 1u);
  EXPECT_EQ(a.steam.expressions()[0], steam_cdp::store_expression(steam_cdp::QUEUE_SCRIPT));
}

TEST(SteamCdpCommands, FailuresBecomeCodesAndOnlySomeAreLogged) {
  CdpApp a;
  a.direct_updates("1");
  Json bad_item = QUEUE;
  // One item with its id as text is enough to make the whole queue unreadable; the good first item
  // is not returned alone.
  bad_item["items"][1]["appId"] = "440";
  struct Case {
    const char* name;
    test::EvaluateScript script;
    const char* code;
    bool logged;
  };
  // Turns a fixed list of steps into a script that plays the same list for any request. The list
  // is captured by value because the script outlives this call.
  auto steps = [](std::vector<WsStep> s) { return [s](const Json&) { return s; }; };
  const Case cases[] = {
      {"store missing", steps({WsStep::reply(Json{{"missing", true}})}), "steam_store_missing", true},
      {"unreadable queue", steps({WsStep::reply(bad_item)}), "steam_script_error", true},
      {"no value at all", steps({WsStep::reply(nullptr)}), "steam_script_error", true},
      {"script threw", steps({WsStep::exception("TypeError")}), "steam_script_error", true},
      {"reply not JSON", steps({WsStep::text("<html>")}), "steam_script_error", true},
      {"closed before the reply", steps({WsStep::close()}), "steam_not_connected", false},
  };
  // Counts the log records expected so far. The log is not emptied between cases, so each check
  // compares the whole log: after the fourth case it must hold four equal records, and the closed
  // connection at the end must leave it at five.
  std::size_t logged = 0;
  for (const auto& c : cases) {
    a.steam.on_evaluate(c.script);
    EXPECT_EQ(a.call("steam_downloads_get"), rejected(c.code)) << c.name;
    if (c.logged) ++logged;
    EXPECT_EQ(a.records(), std::vector<std::string>(logged, "steam_cdp_error@steam_cdp")) << c.name;
  }

  // The update commands share the codes; their value is not looked at.
  a.steam.answer(Json{{"missing", true}});
  // An empty list of ids is valid and still runs a script on the page, which is why the missing
  // store shows up here and adds one more record.
  EXPECT_EQ(a.call("steam_update_start", Json{{"appIds", Json::array()}}), rejected("steam_store_missing"));
  EXPECT_EQ(a.records().size(), logged + 1);
  // A reply without a result reads as null. The queue command refuses that as unreadable, but an
  // update command takes it as success.
  a.steam.on_evaluate(steps({WsStep::text(R"({"id":1})")}));
  EXPECT_EQ(a.call("steam_update_pause", Json{{"appId", 1}}), ok(nullptr));
  // Just the value true for missing reports a missing store, so this reply counts as success.
  a.steam.answer(Json{{"missing", false}});
  EXPECT_EQ(a.call("steam_update_start", Json{{"appIds", Json::array({1, 2})}}), ok(nullptr));

  // Steam not running: not connected, nothing logged.
  {
    DevToolsAt gone(test::refused_base());
    for (const char* name : {"steam_downloads_get", "steam_update_pause"})
      EXPECT_EQ(a.call(name, Json{{"appId", 5}}), rejected("steam_not_connected")) << name;
  }
  // Compared with the count after the one extra record above, so neither of the two failed
  // connections has written anything.
  EXPECT_EQ(a.records().size(), logged + 1);
}

TEST(SteamCdpCommands, UpdateArgumentsAreCheckedBeforeAnythingRuns) {
  CdpApp a;
  a.direct_updates("1");
  // Values that do not fit an unsigned 32-bit id: negative, fractional, 4294967296 (one more than
  // the largest, 4294967295), text and null.
  for (const Json& bad : {Json(-1), Json(1.5), Json(4294967296u), Json("570"), Json(nullptr)}) {
    auto r = a.call("steam_update_pause", Json{{"appId", bad}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.value.get<std::string>().find("invalid args `appId`"), std::string::npos) << r;
    // The valid 1 in front shows that a single bad element rejects the whole list, with nothing
    // sent for the good one.
    r = a.call("steam_update_start", Json{{"appIds", Json::array({1, bad})}});
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_NE(r.value.get<std::string>().find("invalid args `appIds`"), std::string::npos) << r;
  }
  EXPECT_EQ(a.call("steam_update_start", Json{{"appIds", 570}}).ok, false);
  // A key that is absent gives a different message from a value of the wrong type.
  EXPECT_EQ(a.call("steam_update_start", Json::object()),
            rejected("command steam_update_start missing required key appIds"));
  EXPECT_EQ(a.contacts(), 0u);
  EXPECT_TRUE(a.records().empty());

  // The extremes are passed on unchanged.
  a.steam.answer(true);
  // 0 and 4294967295 are the two ends of the range. The repeated 0 must survive, since the ids are
  // neither sorted nor stripped of duplicates.
  EXPECT_EQ(a.call("steam_update_start", Json{{"appIds", Json::array({0, 4294967295u, 0})}}), ok(nullptr));
  EXPECT_EQ(a.call("steam_update_pause", Json{{"appId", 4294967295u}}), ok(nullptr));
  const auto sent = a.steam.expressions();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("for (const id of [0,4294967295,0]) SteamClient.Downloads.ResumeAppUpdate(id, clientId);"),
            std::string::npos);
  EXPECT_NE(sent[1].find("SteamClient.Downloads.PauseAppUpdate(4294967295, clientId); return true;"), std::string::npos);
}

TEST(SteamCdpCommands, DirectStatus) {
  CdpApp a;
  auto status = [&] { return a.call("steam_direct_status"); };
  // Builds the expected answer; the four flags are given in the order enabled, marker, connected,
  // steamRunning.
  auto expect = [](bool enabled, bool marker, bool connected, bool running) {
    return ok(Json{{"enabled", enabled}, {"marker", marker}, {"connected", connected}, {"steamRunning", running}});
  };
  {
    SteamTree t;
    const fs::path marker = t.root / steam_cdp::DEBUG_MARKER_NAME;
    // Off, no marker: nothing asked, nothing written.
    EXPECT_EQ(status(), expect(false, false, false, false));
    EXPECT_FALSE(fs::exists(marker));
    // Off with a marker: reported and left in place.
    test::write_file(marker, "");
    EXPECT_EQ(status(), expect(false, true, false, false));
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_EQ(a.contacts(), 0u);

    // On with the marker missing: made again; the endpoint answers.
    fs::remove(marker);
    a.direct_updates("1");
    // Asking for the status is what writes the marker again, because the setting is on. No restart
    // or other command is needed.
    EXPECT_EQ(status(), expect(true, true, true, false));
    EXPECT_EQ(fs::file_size(marker), 0u);
    // One list request and no WebSocket: connected is judged from the target list alone, without
    // evaluating anything on the page.
    EXPECT_EQ(a.steam.target_list_requests(), 1u);
    EXPECT_EQ(a.steam.websocket_connections(), 0u);

    // The endpoint lists no shared context, or a foreign URL: not connected.
    a.steam.set_targets(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"ws://192.0.2.1:{port}/x"}])");
    EXPECT_EQ(status(), expect(true, true, false, false));
  }
  // On without a Steam installation: no marker, the endpoint alone decides.
  test::TempDir empty;
  // Points the Steam lookup at an empty folder. The override is shared state, so it is cleared
  // again below before the folder goes away.
  steam_local::set_root_override(empty.path());
  a.steam.set_targets(R"([{"title":"SharedJSContext","webSocketDebuggerUrl":"{page}"}])");
  EXPECT_EQ(status(), expect(true, false, true, false));
  EXPECT_TRUE(fs::is_empty(empty.path()));
  steam_local::set_root_override(std::nullopt);
  EXPECT_TRUE(a.records().empty());
}

namespace {

// A Steam installation whose launcher ("steam.sh") records each start's
// arguments, one file per start, and a Steam client process: a copy of
// `sleep` named "steam" that the process table (a fixture folder linking to
// the real /proc entries of our own processes) lists while it lives.
class SteamClient {
 public:
  // `exits_on_shutdown`: the launcher's "-shutdown" ends the client.
  explicit SteamClient(bool exits_on_shutdown) {
    fs::create_directories(proc_);
    fs::create_directories(tree_.dir / "bin");
    // The copy gives the process an executable called "steam", which a direct run of sleep would
    // not have.
    fs::copy_file("/bin/sleep", client_exe_);
    // Each start counts the files already there and uses that number as its own, so the first
    // start writes start-0 and the second start-1. The arguments go to "tmp" first and are then
    // renamed, so a reader waiting for start-0 never sees it half written.
    std::string script = "#!/bin/sh\n"
                         "n=$(ls '" + starts_.string() + "' | wc -l)\n"
                         "printf '%s\\n' \"$@\" > '" + starts_.string() + "/tmp'\n"
                         "mv '" + starts_.string() + "/tmp' '" + starts_.string() + "/start-'\"$n\"\n";
    // The pid is read from the file when the launcher runs, not when the script is built, because
    // run() writes that file later.
    if (exits_on_shutdown)
      script += "if [ \"$1\" = -shutdown ]; then kill \"$(cat '" + (tree_.dir / "client.pid").string() + "')\"; fi\n";
    fs::create_directories(starts_);
    test::write_file(tree_.root / "steam.sh", script);
    fs::permissions(tree_.root / "steam.sh", fs::perms::owner_all);
    // Replaces the process table for the whole test program until the destructor puts the real one
    // back.
    platform::proc::set_root(proc_);
  }
  ~SteamClient() {
    platform::proc::set_root(std::nullopt);
    // The check matters: pid_ is -1 until run() succeeds, and kill with -1 would signal every
    // process the user may signal.
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

  // Starts the client and names it in the registry as the active process.
  void run() {
    // sleep gets 600 seconds, far longer than a test lasts, so the client ends because something
    // killed it and not by itself.
    auto pid = platform::spawn_detached(client_exe_, {"600"});
    ASSERT_TRUE(pid);
    pid_ = *pid;
    // Until the new process has loaded its program, its exe link can still name the test program.
    // This waits for the link to show the copy, for at most 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == client_exe_) break;
      std::this_thread::sleep_for(2ms);
    }
    // A link and not a copy, so the entry stops resolving by itself once the process is gone.
    fs::create_directory_symlink("/proc/" + std::to_string(pid_), proc_ / std::to_string(pid_));
    test::write_file(tree_.dir / "client.pid", std::to_string(pid_));
    tree_.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"570\"\n", std::to_string(pid_));
  }

  // The arguments of each start of the launcher, in order, once `n` starts
  // have been recorded (bounded wait).
  std::vector<std::string> starts(std::size_t n) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto text = test::wait_for_file(starts_ / ("start-" + std::to_string(i)));
      out.push_back(text.value_or("<none>"));
    }
    return out;
  }
  // Counts what is there now, without waiting. The prefix check leaves out the "tmp" file of a
  // start that is still being written.
  std::size_t start_count() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(starts_))
      if (e.path().filename().string().starts_with("start-")) ++n;
    return n;
  }
  // Signal 0 sends nothing and just tests that the pid exists. A process that has ended but has
  // not been collected still passes that test, though its exe link no longer resolves, so both
  // checks are needed.
  bool client_alive() const { return ::kill(pid_, 0) == 0 && fs::exists("/proc/" + std::to_string(pid_) + "/exe"); }
  const SteamTree& tree() const { return tree_; }
  int pid() const { return pid_; }
  const fs::path& root() const { return tree_.root; }

 private:
  // Must stay first: the three paths below are derived from its folder when the object is built.
  SteamTree tree_;
  fs::path proc_ = tree_.dir / "proc";
  fs::path starts_ = tree_.dir / "starts";
  fs::path client_exe_ = tree_.dir / "bin" / "steam";
  int pid_ = -1;
};

}  // namespace

TEST(SteamCdpRestart, NotRunningStartsAtOnce) {
  AppFixture a;
  SteamClient s(true);
  EXPECT_EQ(a.call("steam_restart"), ok(nullptr));
  // A start without arguments is recorded as a lone newline, since printf still runs its format
  // once. The list therefore means one start with no -shutdown before it.
  EXPECT_EQ(s.starts(1), std::vector<std::string>{"\n"});
  // Leaves time for a second, unwanted start to be recorded before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(s.start_count(), 1u);
}

TEST(SteamCdpRestart, ShutsDownWaitsForTheClientThenStarts) {
  AppFixture a;
  SteamClient s(true);
  s.run();
  ASSERT_TRUE(steam_local::is_steam_running());
  EXPECT_EQ(a.call("steam_running_app_get"), ok(570));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(a.call("steam_restart"), ok(nullptr));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(s.client_alive());
  // Two starts of the launcher, the first asking the client to end and the second opening Steam
  // again.
  EXPECT_EQ(s.starts(2), (std::vector<std::string>{"-shutdown\n", "\n"}));
  EXPECT_FALSE(steam_cdp::steam_process_listed());
  EXPECT_EQ(a.call("steam_running_app_get"), ok(nullptr));  // the client is gone
}

TEST(SteamCdpRestart, AClientThatNeverExitsIsStartedAgainAfterTheDeadline) {
  SteamClient s(false);
  s.run();
  const auto t0 = std::chrono::steady_clock::now();
  // This launcher records -shutdown but does not end the client, so the wait runs its full 300 ms,
  // looking again every 20 ms. Running out of time still counts as success.
  ASSERT_TRUE(steam_cdp::restart_steam({.poll = 20ms, .deadline = 300ms}));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_TRUE(s.client_alive());
  EXPECT_TRUE(steam_cdp::steam_process_listed());
  EXPECT_EQ(s.starts(2), (std::vector<std::string>{"-shutdown\n", "\n"}));
}

TEST(SteamCdpRestart, FailuresToStartOrFind) {
  AppFixture a;
  {
    test::TempDir empty;
    steam_local::set_root_override(empty.path());
    EXPECT_EQ(a.call("steam_restart"), rejected("steam_not_installed"));
    steam_local::set_root_override(std::nullopt);
    EXPECT_TRUE(a.records().empty());
  }
  SteamClient s(true);
  s.run();
  // A launcher that cannot be started: the running client is left alone.
  fs::permissions(s.root() / "steam.sh", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(a.call("steam_restart"), rejected("steam_io_error"));
  // Unlike the missing installation above, which left the log empty, a launcher that fails to
  // start is logged.
  EXPECT_EQ(a.records(), std::vector<std::string>{"steam_cdp_error@steam_cdp"});
  EXPECT_TRUE(s.client_alive());
  EXPECT_EQ(s.start_count(), 0u);
}

TEST(SteamCdpRunningApp, OnlyANonZeroIdOfALiveClient) {
  AppFixture a;
  SteamClient s(true);
  EXPECT_EQ(a.call("steam_running_app_get"), ok(nullptr));  // no registry at all
  s.run();
  EXPECT_EQ(a.call("steam_running_app_get"), ok(570));
  // Keeps the same live client but reports app 0, which must read as no running app and not as an
  // app with the id 0.
  s.tree().registry("\t\t\t\t\t\"RunningAppID\"\t\t\"0\"\n", std::to_string(s.pid()));
  EXPECT_EQ(a.call("steam_running_app_get"), ok(nullptr));
}
