// The bridge executable as the browser tests start it: it prints the page's
// address, answers calls, and sends Steam Web API requests to the endpoint
// given in QM_TEST_ENDPOINTS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/client.hpp"
#include "core/json.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

// A local recording server stands in for Steam, so the test can see which request the bridge sent
// and decide what it gets back.
TEST(BridgeProcess, PrintsItsAddressAndUsesTheGivenEndpoints) {
  test::TempDir dir;
  test::HttpServer steam;
  steam.route("GET", "/ISteamUser/GetPlayerSummaries/v2/", test::Reply::json(R"({"response":{"players":[]}})"));
  // Other paths get the same reply, so a request to the wrong path shows up in the path check
  // below and not as a failed call.
  steam.set_fallback([](const test::RecordedRequest&) { return test::Reply::json(R"({"response":{"players":[]}})"); });

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string endpoints = R"({"steam_api":")" + steam.base_url() + R"("})";
  const std::string data = (dir.path() / "data").string();
  const pid_t pid = fork();
  if (pid == 0) {
    // Standard output has to be redirected before execl, since the new program image inherits the
    // descriptors as they are.
    dup2(out[1], 1);
    close(out[0]);
    // Set after the fork, so the variable reaches the bridge but not the test process or later
    // tests.
    setenv("QM_TEST_ENDPOINTS", endpoints.c_str(), 1);
    execl(QM_BRIDGE_EXECUTABLE, QM_BRIDGE_EXECUTABLE, "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and buffered output copied from
    // the test process.
    _exit(127);
  }
  // With the parent's copy of the write end closed, a bridge that dies before printing gives fgets
  // an end of file instead of an endless wait.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  // Drops the newline that fgets keeps at the end of the line.
  const std::string url(line, std::strlen(line) - 1);
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  const auto token_at = url.find("/?qm_token=");
  ASSERT_NE(token_at, std::string::npos);
  // 11 is the length of "/?qm_token=", so the token is everything after it.
  const std::string token = url.substr(token_at + 11);
  EXPECT_EQ(token.size(), 64u);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, token_at - 17)));

  namespace http = boost::beast::http;
  auto answer = test::http_request(port, http::verb::post, "/__qm/invoke", {{"Authorization", "Bearer " + token}},
                                   R"({"cmd":"api_key_set","args":{"key":"ABCDEF0123456789ABCDEF0123456789"}})");
  EXPECT_EQ(answer.status, 200);
  auto j = parse_json(answer.body);
  ASSERT_TRUE(j) << answer.body;
  EXPECT_EQ(answer.outcome, "resolved") << answer.body;
  // The empty player list comes back as `valid` false inside a resolved call: a key that fails the
  // check is an answer, not a rejection.
  EXPECT_EQ((*j)["valid"], false) << answer.body;
  // Has to be an ASSERT, because the next line reads the first recorded request.
  ASSERT_GE(steam.request_count(), 1u);
  EXPECT_EQ(steam.requests().at(0).path, "/ISteamUser/GetPlayerSummaries/v2/");

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // True only if the bridge handles SIGTERM and exits by itself; the signal's default action would
  // end it with WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(f);
}

// A page call nested far deeper than any record is refused with a reason, and
// the process goes on answering.
TEST(BridgeProcess, RefusesADeeplyNestedCallAndKeepsAnswering) {
  test::TempDir dir;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const std::string data = (dir.path() / "data").string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(QM_BRIDGE_EXECUTABLE, QM_BRIDGE_EXECUTABLE, "--data-dir", data.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {};
  ASSERT_TRUE(std::fgets(line, sizeof line, f));
  const std::string url(line, std::strlen(line) - 1);
  const auto token_at = url.find("/?qm_token=");
  ASSERT_NE(token_at, std::string::npos);
  const std::string token = url.substr(token_at + 11);
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(17, token_at - 17)));
  namespace http = boost::beast::http;
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + token}};

  constexpr std::size_t DEPTH = 100'000;
  // The brackets balance, so the text is well-formed JSON of about 200 KB and depth is the only
  // ground for refusing it.
  const std::string deep = R"({"cmd":"ping","args":{"x":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + "}}";
  auto refused = test::http_request(port, http::verb::post, "/__qm/invoke", auth, deep);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "JSON nested too deeply");

  // Sent to the same process over a new connection, it shows that the refusal did not bring the
  // bridge down. It also leaves out `args`, which ping does not need.
  auto ping = test::http_request(port, http::verb::post, "/__qm/invoke", auth, R"({"cmd":"ping"})");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.outcome, "resolved") << ping.body;
  EXPECT_TRUE(parse_json(ping.body)) << ping.body;

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Names the signal on failure, so a stack overflow can be told from an ordinary bad exit.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  fclose(f);
}

namespace {

// A bridge run with extra environment; the address line, or the end.
struct BridgeRun {
  test::TempDir dir;
  pid_t pid = -1;
  FILE* out = nullptr;
  FILE* err = nullptr;
  // Stays 0 when no address line arrived. The tests and the destructor read that as a bridge that
  // did not come up.
  std::uint16_t port = 0;
  std::string token;

  using Env = std::vector<std::pair<std::string, std::string>>;
  // Starts the bridge and waits for its first line of output. A constructor cannot use ASSERT
  // macros, which return a value, so a failed start just returns early with port 0 and leaves the
  // object usable for ended().
  explicit BridgeRun(const Env& env) {
    int o[2], e[2];
    EXPECT_EQ(pipe(o), 0);
    EXPECT_EQ(pipe(e), 0);
    const std::string data = (dir.path() / "data").string();
    pid = fork();
    if (pid == 0) {
      dup2(o[1], 1);
      dup2(e[1], 2);
      close(o[0]);
      close(e[0]);
      // Runs in the child, so two runs in one test do not see each other's variables.
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      execl(QM_BRIDGE_EXECUTABLE, QM_BRIDGE_EXECUTABLE, "--data-dir", data.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(o[1]);
    // ended() reads standard error up to its end, which comes only once no write end is left open
    // here.
    close(e[1]);
    out = fdopen(o[0], "r");
    err = fdopen(e[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, out)) return;
    const std::string url(line, std::strlen(line) - 1);
    const auto token_at = url.find("/?qm_token=");
    if (token_at == std::string::npos) return;
    token = url.substr(token_at + 11);
    port = static_cast<std::uint16_t>(std::stoi(url.substr(17, token_at - 17)));
  }
  ~BridgeRun() {
    // The port check also guards the pid: ended() leaves it at -1, and kill(-1, SIGTERM) would
    // signal every process the user may signal.
    if (port) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    fclose(out);
    fclose(err);
  }
  // Folds header and body into {"ok":...,"value":...} so that a test can compare both at once.
  // `args` is pasted in as JSON text and `cmd` is not escaped, so both must already be valid in
  // that place.
  Json invoke(const std::string& cmd, const std::string& args = "{}") {
    namespace http = boost::beast::http;
    auto answer = test::http_request(port, http::verb::post, "/__qm/invoke", {{"Authorization", "Bearer " + token}},
                                     R"({"cmd":")" + cmd + R"(","args":)" + args + "}");
    // The outcome travels in its header and the value as the body.
    auto j = parse_json(answer.body);
    EXPECT_TRUE(j) << answer.body;
    Json out = Json::object();
    out["ok"] = answer.outcome == "resolved";
    // A body that does not parse becomes null here, after the check above has recorded the
    // failure.
    out["value"] = j ? *j : Json();
    return out;
  }
  // The exit code of a run that ended by itself, with its standard error.
  std::pair<int, std::string> ended() {
    // Meant for a run with port 0, since a bridge that is still serving would never be reaped
    // here. What it wrote stays in the pipe after it is gone, so reading can follow the wait as
    // long as the text fits the pipe's buffer.
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    std::string text;
    char buf[256];
    while (std::fgets(buf, sizeof buf, err)) text += buf;
    // -1 stands for a run ended by a signal, which no real exit code can equal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
  }
};

}  // namespace

// QM_TEST_FEATURES opens the lighting gate of the back end and the page's
// view of it (`account_status`); without it the build's channel decides.
TEST(BridgeProcess, TestFeaturesOpenTheLightingGate) {
  {
    // The inner blocks end this bridge before the second one starts, and each has a data folder of
    // its own.
    BridgeRun open(BridgeRun::Env{{"QM_TEST_FEATURES", "lighting"}});
    ASSERT_NE(open.port, 0);
    EXPECT_EQ(open.invoke("account_status")["value"]["enabledFeatures"], Json::array({"lighting"}));
    const std::string theme = R"({"effect":"static","colors":["#7c3aed"],"brightness":100})";
    EXPECT_EQ(dump_json(open.invoke("lighting_theme_set", R"({"appId":570,"theme":)" + theme + "}")),
              R"({"ok":true,"value":null})");
    // Compared as text, so the stored theme has to keep its key order and number format too.
    EXPECT_EQ(dump_json(open.invoke("lighting_theme_get", R"({"appId":570})")["value"]), theme);
    // A theme stored for app 570 does not make anything active by itself; the status stays empty.
    EXPECT_EQ(dump_json(open.invoke("lighting_status")["value"]),
              R"({"active":null,"app_id":null,"theme":null,"color":null,"sources":[],"problems":[]})");
  }
  {
    BridgeRun closed(BridgeRun::Env{});
    ASSERT_NE(closed.port, 0);
    EXPECT_EQ(closed.invoke("account_status")["value"]["enabledFeatures"], Json::array());
    // The gate also refuses a null theme, and it answers with a rejection rather than an HTTP
    // error.
    EXPECT_EQ(dump_json(closed.invoke("lighting_theme_set", R"({"appId":570,"theme":null})")),
              R"({"ok":false,"value":"feature_off"})");
  }
}

TEST(BridgeProcess, AnUnknownTestFeatureIsRefusedAtStart) {
  // The first name is known and the second is not: one bad name refuses the whole list.
  BridgeRun run(BridgeRun::Env{{"QM_TEST_FEATURES", "lighting,lightning"}});
  EXPECT_EQ(run.port, 0);
  auto [code, err] = run.ended();
  EXPECT_EQ(code, 2);
  // Compares all of standard error, so any further output at start would fail the test too.
  EXPECT_EQ(err, "QM_TEST_FEATURES: unknown feature lightning\n");
}
