/*
 * Checks the desktop entry that starts the program at login: where it is placed, how its Exec line
 * is quoted, and how it is switched on, off and read back. The tests work on the real file format,
 * with a small Exec reader that undoes the quoting so that written arguments can be compared with
 * the originals. XDG_CONFIG_HOME and HOME are redirected to temporary folders, which is
 * process-wide state, so each test puts its own redirection in place before it calls the code.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
namespace autostart = qm::platform::autostart;

namespace {

// Reads an Exec value back as a desktop-entry reader does: string escapes
// first, then the quoting rule, then "%%".
std::vector<std::string> parse_exec(const std::string& value) {
  // The value is escaped twice, so it is undone in two passes. This first pass resolves string
  // escapes; an escape it doesn't know yields the character after the backslash.
  std::string s;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      s.push_back(n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n);
    } else {
      s.push_back(value[i]);
    }
  }
  std::vector<std::string> args;
  std::string cur;
  // in_arg is kept apart from the text collected so far, so that a quoted empty string still
  // counts as an argument.
  bool in_arg = false, quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      // Inside quotes a backslash makes the next character literal, so an escaped quote doesn't
      // end the argument.
      if (c == '\\' && i + 1 < s.size()) cur.push_back(s[++i]);
      else if (c == '"') quoted = false;
      else cur.push_back(c);
    } else if (c == ' ') {
      // Several spaces in a row end one argument and add no empty ones.
      if (in_arg) args.push_back(cur), cur.clear(), in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else {
      cur.push_back(c);
      in_arg = true;
    }
  }
  // The last argument has no space after it to end it.
  if (in_arg) args.push_back(cur);
  for (auto& a : args) {
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i) {
      out.push_back(a[i]);
      // Skips the second sign of a pair, so "100%%/q" reads as "100%/q"; a single sign is kept.
      if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%') ++i;
    }
    a = out;
  }
  return args;
}

std::string exec_line_of(const std::string& entry) {
  // The leading newline makes the key match only at the start of a line. The match is 6 characters
  // long: in "A\nExec=q\n" it is found at 1, the line ends at 8, and one character from position 7
  // is returned.
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  const auto end = entry.find('\n', at + 1);
  return entry.substr(at + 6, end - at - 6);
}

// Points the configuration folder at a temporary one for the life of the object. The destructor
// body runs before the member is destroyed, so the variable is unset before the folder goes.
struct ConfigHome {
  test::TempDir dir;
  ConfigHome() { setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
  ~ConfigHome() { unsetenv("XDG_CONFIG_HOME"); }
  std::filesystem::path entry() const { return dir.path() / "autostart" / "dev.hestmoor.quillmarsh.desktop"; }
};

}  // namespace

TEST(Autostart, EntryLivesUnderXdgConfigHomeOrHomeConfig) {
  {
    ConfigHome home;
    EXPECT_EQ(*autostart::entry_path(), home.entry());
  }
  test::TempDir fake_home;
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", fake_home.path().c_str(), 1);
  // A relative path is not accepted here, so the location falls back to .config under HOME, the
  // same as when the variable is unset.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  EXPECT_EQ(*autostart::entry_path(), fake_home.path() / ".config/autostart/dev.hestmoor.quillmarsh.desktop");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*autostart::entry_path(), fake_home.path() / ".config/autostart/dev.hestmoor.quillmarsh.desktop");
  setenv("HOME", old_home.c_str(), 1);
}

TEST(Autostart, ExecQuotingRoundTrips) {
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/quillmarsh", "--background"},
      {"/opt/My Apps/quillmarsh", "--background"},
      {"/tmp/we\"ird $HOME `x` back\\slash 100%/q", "--background"},
      {"/tmp/tab\there/new\nline", "a;b|c&d", ""},
  };
  for (const auto& argv : cases) EXPECT_EQ(parse_exec(autostart::exec_value(argv)), argv) << argv[0];
  EXPECT_EQ(autostart::exec_value(std::vector<std::string>{"/usr/bin/quillmarsh", "--background"}),
            "/usr/bin/quillmarsh --background");
  // The path holds one backslash. Quoting makes it two and the string escape makes it four; the
  // reader above undoes this in reverse.
  EXPECT_EQ(autostart::exec_value(std::vector<std::string>{"/a b/q\\x"}), R"("/a b/q\\\\x")");
}

TEST(Autostart, EnableWritesTheEntryDisableRemovesIt) {
  ConfigHome home;
  EXPECT_FALSE(*autostart::is_enabled());
  // Switching off is a success even without an entry, so callers needn't check first.
  ASSERT_TRUE(autostart::disable().has_value());  // nothing there yet

  const std::vector<std::string> args{"--background"};
  ASSERT_TRUE(autostart::enable("/opt/Quill Marsh/quillmarsh", args).has_value());
  const std::string text = test::read_file(home.entry());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
  EXPECT_NE(text.find("\nName=Quillmarsh\n"), std::string::npos);
  // The application's icon, by the name it is installed under in the icon theme.
  EXPECT_NE(text.find("\nIcon=dev.hestmoor.quillmarsh\n"), std::string::npos) << text;
  EXPECT_EQ(exec_line_of(text), R"("/opt/Quill Marsh/quillmarsh" --background)");
  EXPECT_TRUE(*autostart::is_enabled());

  // Enabling again rewrites the same entry; no temporary files stay behind.
  ASSERT_TRUE(autostart::enable("/opt/Quill Marsh/quillmarsh", args).has_value());
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home.entry().parent_path())) ++files;
  EXPECT_EQ(files, 1u);

  ASSERT_TRUE(autostart::disable().has_value());
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_FALSE(*autostart::is_enabled());
}

TEST(Autostart, EnableNamesThisProgramWithBackground) {
  ConfigHome home;
  ASSERT_TRUE(autostart::enable().has_value());
  const auto exe = autostart::current_executable();
  ASSERT_TRUE(exe.has_value());
  // Compared after parsing, so the test holds wherever the test program lies, even if its path
  // needs quoting.
  EXPECT_EQ(parse_exec(exec_line_of(test::read_file(home.entry()))),
            (std::vector<std::string>{exe->string(), "--background"}));
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopCountsAsOff) {
  ConfigHome home;
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    test::write_file(home.entry(), std::string("[Desktop Entry]\nType=Application\nExec=q\n") + line + "\n");
    EXPECT_FALSE(*autostart::is_enabled()) << line;
  }
  // The key counts only in the [Desktop Entry] group, so the same key under another group leaves
  // the entry on.
  test::write_file(home.entry(), "[Desktop Entry]\nExec=q\n[Other]\nHidden=true\n");
  EXPECT_TRUE(*autostart::is_enabled());
}
