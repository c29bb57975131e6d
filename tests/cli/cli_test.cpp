// The quillmarsh executable run as a real process.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Wraps the text in single quotes, inside which the shell expands nothing. A single quote closes
// the string, is added escaped, and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// `code` is -1 unless the process exited normally.
struct Run {
  int code = -1;
  std::string out, err;
};

// Runs the program with `args` and the environment overrides `env` (NAME=value).
Run run(const test::TempDir& scratch, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  // Starting through `env` sets the overrides for this one process and leaves the test's own
  // environment alone.
  std::string cmd = "env";
  for (const auto& e : env) cmd += " " + shell_quote(e);
  cmd += " " + shell_quote(QM_QUILLMARSH_BIN);
  for (const auto& a : args) cmd += " " + shell_quote(a);
  // Each run overwrites these two files, so runs that share a scratch folder must follow one
  // another.
  const auto out = scratch.path() / "stdout", err = scratch.path() / "stderr";
  // Standard input is empty, so the program cannot wait for input from the terminal that runs the
  // tests.
  cmd += " >" + shell_quote(out.string()) + " 2>" + shell_quote(err.string()) + " </dev/null";
  const int status = std::system(cmd.c_str());
  Run r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = test::read_file(out);
  r.err = test::read_file(err);
  return r;
}

struct CliFixture {
  test::TempDir scratch;
  // Kept apart from `scratch`, so the captured output does not end up among the program's own
  // files.
  test::TempDir data;
  test::TempDir home;
  // Every run gets a private home, data and config folder.
  std::vector<std::string> env() const {
    // Keeps a run away from the settings, data and session bus of the user who runs the tests.
    return {"HOME=" + home.path().string(), "XDG_DATA_HOME=" + (home.path() / "data").string(),
            "XDG_CONFIG_HOME=" + (home.path() / "config").string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
  }
  Run invoke(const std::string& name, const std::string& args = "") {
    std::vector<std::string> argv{"--invoke", name};
    // Empty `args` are left out altogether, which tests a command called without an argument, not
    // one given an empty string.
    if (!args.empty()) argv.push_back(args);
    argv.insert(argv.end(), {"--data-dir", data.path().string()});
    return run(scratch, argv, env());
  }
};

}  // namespace

TEST(Cli, AnswersAndRejectionsWithTheirExitCodes) {
  CliFixture f;
  struct Case {
    const char* command;
    const char* args;
    int code;
    const char* out;
  } cases[] = {
      {"ping", "", 0, R"({"version":"0.6.0","name":"Quillmarsh"})"},
      {"ping", R"({"ignored":true})", 0, R"({"version":"0.6.0","name":"Quillmarsh"})"},
      {"app_metadata_get", R"({"appIds":[]})", 0, R"({"entries":[],"needs_fetch":[]})"},
      {"speed_test_latest", "", 0, "null"},
      {"settings_set", R"({"key":"theme_accent","value":"rose"})", 0, "null"},
      {"settings_set", R"({"key":"steam_direct_updates","value":"1"})", 1, R"("unknown_key")"},
      {"settings_set", R"({"key":"theme_accent"})", 1, R"("command settings_set missing required key value")"},
      {"Ping", "", 1, R"("Command Ping not found")"},
  };
  // The cases run in order as separate processes over one data folder, so what the fifth one
  // writes is still there for the checks after the loop.
  for (const auto& c : cases) {
    auto r = f.invoke(c.command, c.args);
    EXPECT_EQ(r.code, c.code) << c.command << " " << c.args << "\n" << r.err;
    // Rejections are printed to standard output like answers, followed by a newline; the exit code
    // 1 tells them apart.
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << c.command << " " << c.args;
  }
  // The earlier write is in the data folder's database for the next process.
  auto settings = f.invoke("settings_get");
  ASSERT_EQ(settings.code, 0);
  EXPECT_TRUE(settings.out.starts_with(R"({"theme_accent":"rose",)")) << settings.out;
  // The refused write left its record in the data folder's error log.
  const std::string log = test::read_file(f.data.path() / "logs" / "error.log");
  EXPECT_NE(log.find(R"("error_code":"unknown_key","module":"settings_store")"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(f.data.path() / "quillmarsh.db"));
}

TEST(Cli, WrongUseExitsWithTwo) {
  CliFixture f;
  // In order: no command name, arguments that are not JSON, one argument too many, and an option
  // without its value.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"--invoke"}, {"--invoke", "ping", "{not json"}, {"--invoke", "ping", "{}", "extra"},
        {"--invoke", "ping", "--data-dir"}}) {
    auto r = run(f.scratch, argv, f.env());
    EXPECT_EQ(r.code, 2) << argv.back();
    // Wrong use prints only to standard error, so a script reading the output does not mistake the
    // message for an answer.
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(r.err.empty());
  }
  // Arguments nested 50,000 deep are refused, not copied until the stack runs out.
  const std::string deep = R"({"x":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}";
  auto r = run(f.scratch, {"--invoke", "ping", deep}, f.env());
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(r.out.empty());
  // The whole message is compared: the text is valid JSON, so it must be refused for its depth and
  // not as a syntax error.
  EXPECT_EQ(r.err, "the arguments are refused: JSON nested too deeply\n");
}

TEST(Cli, DefaultDataFolderFollowsXdgDataHome) {
  CliFixture f;
  // Calls run() directly because invoke() would add --data-dir, and the default folder is what is
  // tested. With XDG_DATA_HOME at home/data, the database has to appear below that.
  auto r = run(f.scratch, {"--invoke", "installation_sizes_status"}, f.env());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("opt_out":true,"last_submission_at":null)"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(f.home.path() / "data" / "dev.hestmoor.quillmarsh" / "quillmarsh.db"));
}

TEST(Cli, LaunchAtLoginWritesTheAutostartEntryForThisProgram) {
  CliFixture f;
  auto on = f.invoke("settings_set", R"({"key":"launch_at_login","value":"1"})");
  ASSERT_EQ(on.code, 0) << on.err;
  const auto entry = f.home.path() / "config" / "autostart" / "dev.hestmoor.quillmarsh.desktop";
  const std::string text = test::read_file(entry);
  // The entry holds the program's path with links resolved, so the expected path is made canonical
  // too. The newlines on both sides make the match cover the whole line.
  EXPECT_NE(text.find("\nExec=" + fs::canonical(QM_QUILLMARSH_BIN).string() + " --background\n"), std::string::npos)
      << text;
  auto off = f.invoke("settings_set", R"({"key":"launch_at_login","value":"0"})");
  ASSERT_EQ(off.code, 0) << off.err;
  // Turning the setting off removes the file rather than leaving a disabled entry behind.
  EXPECT_FALSE(fs::exists(entry));
}

TEST(CliParse, Forms) {
  // The first element is the program's path and is skipped. The option stands before --invoke here
  // and after it in the runs above; both orders are accepted.
  auto o = cli::parse(std::vector<std::string>{"q", "--data-dir", "/d", "--invoke", "x", R"({"a":1})"});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->command, "x");
  EXPECT_EQ(o->args, (Json{{"a", 1}}));
  EXPECT_EQ(o->data_dir, fs::path("/d"));
  EXPECT_TRUE(cli::wants_invoke(std::vector<std::string>{"q", "--invoke"}));
  EXPECT_FALSE(cli::wants_invoke(std::vector<std::string>{"--invoke"}));  // the program path itself
  EXPECT_FALSE(cli::wants_invoke(std::vector<std::string>{"q", "--background"}));
}
