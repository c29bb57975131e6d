/*
 * Starts real child processes with spawn_detached and checks what they receive, which starts fail
 * and who collects them when they end. Children report through files, which the tests wait for
 * because spawn_detached returns while the child is still running.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

using namespace qm;

namespace {

// A script that writes its arguments (one a line), then the variables given,
// to `out`.
std::filesystem::path recorder(const test::TempDir& dir, const std::filesystem::path& out, const std::string& extra = "") {
  const auto script = dir / "record.sh";
  // The output is written under another name and then moved, so a waiting test never reads half a
  // file. The text in extra lands just before the closing brace and must end with a semicolon, or
  // the shell would not see the brace as the end of the group.
  test::write_file(script, "#!/bin/sh\n{ printf '%s\\n' \"$@\"; " + extra + "} > '" + out.string() + ".tmp'\nmv '" +
                               out.string() + ".tmp' '" + out.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

}  // namespace

TEST(Spawn, ArgumentsArriveExactlyAndNoShellReadsThem) {
  test::TempDir dir;
  const auto out = dir / "argv.txt";
  const auto script = recorder(dir, out);
  // Would exist if a shell had read the arguments, as two of them try to create it.
  const std::string injected = (dir / "injected").string();
  const std::vector<std::string> args = {"-silent", "two words", "$(touch " + injected + ")", "a;touch " + injected,
                                         "'quoted'", ""};
  auto pid = platform::spawn_detached(script, args);
  ASSERT_TRUE(pid.has_value()) << pid.error().message();
  // The empty last argument adds an empty line, so losing it would show.
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(test::wait_for_file(out), want);
  EXPECT_FALSE(std::filesystem::exists(injected));
}

TEST(Spawn, EnvironmentOverridesAndSearchPath) {
  test::TempDir dir;
  const auto out = dir / "env.txt";
  const auto script = recorder(dir, out, "printf '%s\\n' \"$WINEPREFIX\" \"$QM_SPAWN_KEEP\"; ");
  ::setenv("QM_SPAWN_KEEP", "inherited", 1);
  ::setenv("WINEPREFIX", "/old", 1);
  platform::SpawnOptions opts;
  // Replaces the inherited "/old" for the child; QM_SPAWN_KEEP is not listed and passes through.
  opts.env = {{"WINEPREFIX", "/home/u/.wine"}};
  auto pid = platform::spawn_detached(script, {"x"}, opts);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(test::wait_for_file(out), "x\n/home/u/.wine\ninherited\n");
  ::unsetenv("QM_SPAWN_KEEP");
  ::unsetenv("WINEPREFIX");

  platform::SpawnOptions search;
  search.search_path = true;
  const auto out2 = dir / "sh.txt";
  // After -c and its script, sh takes the next argument as $0, here the output file.
  auto sh = platform::spawn_detached("sh", {"-c", "echo found > \"$0\"", out2.string()}, search);
  ASSERT_TRUE(sh.has_value());
  EXPECT_EQ(test::wait_for_file(out2), "found\n");
  EXPECT_FALSE(platform::spawn_detached("sh", {"-c", "true"}).has_value());  // no PATH search unless asked
}

TEST(Spawn, ProgramsThatCannotStartFail) {
  test::TempDir dir;
  test::write_file(dir / "plain.txt", "not a program");
  auto missing = platform::spawn_detached(dir / "missing", {});
  ASSERT_FALSE(missing.has_value());
  // A failed start comes back as the error of the call itself, not as a child that exits at once.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  auto not_exec = platform::spawn_detached(dir / "plain.txt", {});
  ASSERT_FALSE(not_exec.has_value());
  EXPECT_EQ(not_exec.error(), std::errc::permission_denied);
  EXPECT_FALSE(platform::spawn_detached("", {}).has_value());
  // A NUL would cut the text short when passed on as a C string, so it is refused in an argument,
  // in the program path and in an environment value.
  EXPECT_FALSE(platform::spawn_detached("/bin/true", {std::string("a\0b", 3)}).has_value());
  EXPECT_FALSE(platform::spawn_detached(std::string("/bin/true\0x", 11), {}).has_value());
  EXPECT_FALSE(platform::spawn_detached("/bin/true", {}, {.env = {{"A", std::string("1\0", 2)}}}).has_value());
}

TEST(Spawn, EndedChildrenAreReaped) {
  std::vector<int> pids;
  for (int i = 0; i < 5; ++i) {
    auto pid = platform::spawn_detached("/bin/true", {});
    ASSERT_TRUE(pid.has_value());
    pids.push_back(*pid);
  }
  // A zombie keeps its /proc entry until it is reaped.
  for (int pid : pids) {
    // Children are collected in the background, so the entry may stay for a moment after the exit.
    test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); });
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
  }
}

TEST(Spawn, StoppingTheReaperJoinsItWhileAChildStillRuns) {
  auto sleeper = platform::spawn_detached("/bin/sleep", {"30"});
  ASSERT_TRUE(sleeper.has_value());
  const auto t0 = std::chrono::steady_clock::now();
  platform::stop_reaping();  // returns at once: the running child is not waited for
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  ::kill(*sleeper, SIGKILL);
  int status = 0;
  // Getting the pid back proves the child was still uncollected; had the reaper taken it, waitpid
  // would return -1.
  EXPECT_EQ(::waitpid(*sleeper, &status, 0), *sleeper);  // left to its parent, not reaped behind our back
}
