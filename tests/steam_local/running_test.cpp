/*
 * Checks how a running Steam client is recognised and how the last-played time is read from an app
 * manifest. The process tests write a pid into the registry file of a temporary Steam tree, put a
 * real or made-up process behind it, and expect the running app to be reported only when that
 * process is Steam. The two table tests cover the path rule and the manifest scan by themselves.
 * The Steam root and the /proc root are overrides that must be cleared after use.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "fixture.hpp"
#include "platform/proc.hpp"
#include "steam_local/steam_local.hpp"
#include "support/eventually.hpp"

using namespace qm;
using namespace qm::steam_local;
using test::SteamTree;

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace {

// A child process running `exe` (sleeping), killed and reaped at the end.
class Child {
 public:
  explicit Child(const std::filesystem::path& exe) {
    // The argument is the number of seconds for sleep, the program behind each path used here.
    // Both strings are locals because argv needs writable characters.
    std::string path = exe.string(), arg = "30";
    char* argv[] = {path.data(), arg.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() { stop(); }
  // Can be called early and again from the destructor; after the first call it does nothing.
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // Until it is reaped, a killed child stays as a zombie that still owns its pid, so the
    // dead-pid check depends on this wait.
    waitpid(pid_, nullptr, 0);
    // Forgetting the pid keeps a second stop from signalling a process that has since been given
    // the same number.
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Waits until the child has executed its image (its exe link is the copy).
void wait_exec(pid_t pid, const std::string& name) {
  test::eventually(
      [&] {
        std::error_code ec;
        auto t = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        // A link that cannot be read counts as not ready yet, and the check is tried again.
        return !ec && t.filename() == name;
      },
      std::chrono::seconds(2), std::chrono::milliseconds(10));
}

}  // namespace

TEST(SteamExePath, Table) {
  // Only the part after the last slash or backslash counts, so a trailing separator leaves an
  // empty name and fails. "steam.exe" matches in any case, but plain "steam" must be lower case,
  // hence the refusal of /usr/bin/Steam. The last literal is split because the "a" would otherwise
  // be read as another hex digit of the escape.
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Program Files (x86)\\Steam\\steam.exe", true},
      {"C:/Program Files (x86)/Steam/steam.exe", true},
      {"C:\\Steam\\STEAM.EXE", true},
      {"steam.exe", true},
      {"/home/u/.local/share/Steam/ubuntu12_32/steam", true},
      {"steam", true},
      {"/usr/bin/Steam", false},
      {"C:\\Steam\\steam.exe.bak", false},
      {"C:\\Steam\\steamwebhelper.exe", false},
      {"C:\\Steam\\steam.exe\\", false},
      {"/opt/steam/", false},
      {"", false},
      {"C:\\Steam\\st\xC3\x89" "am.exe", false},
  };
  for (auto [path, want] : cases) EXPECT_EQ(is_steam_exe_path(path), want) << path;
}

TEST(SteamLastPlayed, Table) {
  test::TempDir d;
  // The value must be a whole number that fits a signed 64-bit integer: a sign is allowed, while a
  // leading space, trailing letters or one past the maximum give nothing.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"\"AppState\"\n{\n\t\"LastPlayed\"\t\t\"42\"\n}\n", 42},
      {"\t\"LastPlayed\"\t\t\"0\"\r\n", 0},
      {"\"LastPlayed\" \"-5\"", -5},
      {"\"LastPlayed\" \"17x\"", std::nullopt},
      {"\"LastPlayed\" \"+7\"", 7},
      {"\"LastPlayed\" \"\"", std::nullopt},
      {"\"LastPlayed\" \"9223372036854775807\"", INT64_MAX},
      {"\"LastPlayed\" \"-9223372036854775808\"", INT64_MIN},
      {"\"LastPlayed\" \"9223372036854775808\"", std::nullopt},
      {"\"LastPlayed\" \" 5\"", std::nullopt},
      {"\"LastPlayed\" \"5", 5},                                   // value runs to the line end
      {"\"LastPlayed\"\n\"LastPlayed\" \"9\"", std::nullopt},      // first matching line decides
      {"\"lastplayed\" \"9\"", std::nullopt},                      // case-sensitive key
      {"\xC2\xA0\xE3\x80\x80\"LastPlayed\" \"8\"", 8},             // Unicode white space before the key
      {"x \"LastPlayed\" \"8\"", std::nullopt},                    // key must start the line
      {"\"Sub\" { \"LastPlayed\" \"3\" }\n\"LastPlayed\" \"4\"", 4},  // key must start the line
      {"\t\"Sub\"\n\t{\n\t\t\"LastPlayed\" \"3\"\n\t}\n\"LastPlayed\" \"4\"", 3},  // nesting not checked
      {"\"LastPlayed\" \"5\"\n\xFF", std::nullopt},                // not UTF-8 at all
      {"no key here", std::nullopt},
  };
  int i = 0;
  for (const auto& [content, want] : cases) {
    auto p = d / ("m" + std::to_string(i++) + ".acf");
    test::write_file(p, content);
    EXPECT_EQ(read_last_played(p), want) << content;
  }
  EXPECT_EQ(read_last_played(d / "missing.acf"), std::nullopt);
}

TEST(SteamRunning, LiveSteamProcessDeadPidAndOtherProgram) {
  SteamTree t;
  const auto fake = t.dir / "bin" / "steam";
  std::filesystem::create_directories(fake.parent_path());
  // A copy is needed, not a link: /proc names the file really executed, and a link would show up
  // as sleep.
  std::filesystem::copy_file("/bin/sleep", fake);

  Child steam(fake);
  ASSERT_GT(steam.pid(), 0);
  wait_exec(steam.pid(), "steam");
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n\t\t\t\t\t\"language\"\t\t\"english\"\n", std::to_string(steam.pid()));
  EXPECT_TRUE(is_steam_running());
  EXPECT_EQ(running_app_id(), 440u);
  EXPECT_EQ(registry_language(), "english");

  // The registry value alone never counts: pid 0, a missing pid, a running app 0.
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", "0");
  // RunningAppID still says 440 here, but without a live Steam process it is ignored as left over.
  EXPECT_FALSE(is_steam_running());
  EXPECT_EQ(running_app_id(), std::nullopt);
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", "");
  EXPECT_FALSE(is_steam_running());
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"0\"\n", std::to_string(steam.pid()));
  EXPECT_TRUE(is_steam_running());
  EXPECT_EQ(running_app_id(), std::nullopt);
  t.registry("", std::to_string(steam.pid()));
  EXPECT_EQ(running_app_id(), std::nullopt);
  // Not a DWORD.
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"4294967296\"\n", std::to_string(steam.pid()));
  EXPECT_EQ(running_app_id(), std::nullopt);

  // A dead pid.
  const pid_t dead = steam.pid();
  steam.stop();
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", std::to_string(dead));
  EXPECT_FALSE(is_steam_running());
  EXPECT_EQ(running_app_id(), std::nullopt);

  // A live process of another program.
  Child other("/bin/sleep");
  ASSERT_GT(other.pid(), 0);
  wait_exec(other.pid(), "sleep");
  // The pid is alive but its executable is sleep, as happens when a stale pid has been reused by
  // another program.
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"440\"\n", std::to_string(other.pid()));
  EXPECT_FALSE(is_steam_running());
  EXPECT_EQ(running_app_id(), std::nullopt);
}

TEST(SteamRunning, WineSteamIsRecognisedByItsFirstArgument) {
  SteamTree t;
  test::TempDir proc;
  // With /proc redirected to a temporary folder, process 4242 needs to exist only as files.
  platform::proc::set_root(proc.path());
  std::filesystem::create_directories(proc / "4242");
  // Under Wine the exe link names the loader, so Steam can be told only from the command line. The
  // link's target need not exist.
  std::filesystem::create_symlink("/usr/bin/wine64-preloader", proc / "4242" / "exe");
  std::string args = "C:\\Program Files (x86)\\Steam\\steam.exe";
  // Arguments in cmdline end with a zero byte. It is appended by itself because building the
  // string from a literal would stop at the first zero.
  args.push_back('\0');
  args += "-silent";
  args.push_back('\0');
  test::write_file(proc / "4242" / "cmdline", args);
  t.registry("\t\t\t\t\t\"RunningAppID\"\t\t\"7\"\n", "4242");
  EXPECT_TRUE(is_steam_running());
  EXPECT_EQ(running_app_id(), 7u);
  // SteamTree clears only the Steam root; left in place, this override would send later process
  // lookups to the temporary folder.
  platform::proc::set_root(std::nullopt);
}
