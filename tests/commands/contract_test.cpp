// The contract between the page and the back end: every command the page
// binds is registered (or listed as not built yet), and the page's settings
// types are the ones the settings description produces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"
#include "settings/keys.hpp"

namespace fs = std::filesystem;

namespace {

// The path is a compile-time definition, and both tests build every file path from it.
const fs::path kRoot = QM_SOURCE_DIR;

// Binary mode keeps line endings as stored, so they count when the settings module is compared. A
// file that cannot be opened reads as an empty string: a lost not_built.txt means nothing is
// pending, and a lost settings module fails the comparison.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Command names the page's code hands to call, callIgnoringFailure or invoke,
// outside its tests.
std::set<std::string> page_bound_commands() {
  // Only a quoted literal as first argument counts: call<User>("ping") yields ping, invoke(name)
  // yields nothing. The raw string needs its re delimiter because the pattern itself contains a
  // parenthesis followed by a quote.
  static const std::regex call_re(R"re(\b(?:call|callIgnoringFailure|invoke)\s*(?:<[^>(]*>)?\(\s*"([a-z][a-z0-9_]*)")re");
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(kRoot / "page" / "src")) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    const bool source = name.ends_with(".ts") || name.ends_with(".tsx");
    if (!source || name.find(".test.") != std::string::npos) continue;
    const std::string text = read_text(e.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call_re), end; it != end; ++it) names.insert((*it)[1]);
  }
  return names;
}

// Each line is taken whole, without trimming, so a trailing blank would become part of the name
// and fail the bound check.
std::set<std::string> not_built_yet() {
  std::set<std::string> names;
  std::istringstream in(read_text(kRoot / "tests" / "commands" / "not_built.txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line.front() != '#') names.insert(line);
  return names;
}

}  // namespace

TEST(PageContract, EveryBoundCommandIsRegisteredOrListedAsNotBuilt) {
  const auto bound = page_bound_commands();
  // An almost empty scan would let the loop over bound names pass without checking anything.
  ASSERT_GT(bound.size(), 10u) << "the page's command layer was not found under " << kRoot;
  const auto pending = not_built_yet();
  for (const auto& name : bound) {
    const bool registered = qm::commands::find(name) != nullptr;
    EXPECT_TRUE(registered || pending.contains(name))
        << name << " is bound by the page but neither registered nor in tests/commands/not_built.txt";
  }
  // Keeps the list from going stale: an entry must go once its command is registered or the page
  // stops binding it.
  for (const auto& name : pending) {
    EXPECT_EQ(qm::commands::find(name), nullptr) << name << " is registered now: remove it from not_built.txt";
    EXPECT_TRUE(bound.contains(name)) << name << " in not_built.txt is not bound by the page";
  }
}

TEST(PageContract, SettingsTypesMatchTheDescription) {
  const fs::path file = kRoot / "page" / "src" / "api" / "settings.generated.ts";
  const std::string expected = qm::settings::typescript_module();
  // The temporary stream closes at the end of its statement, so the comparison below reads back
  // what was written, and a write that failed still fails the test.
  if (const char* w = std::getenv("QM_WRITE_GENERATED"); w && std::string(w) == "1") {
    std::ofstream(file, std::ios::binary) << expected;
  }
  EXPECT_EQ(read_text(file), expected)
      << "page/src/api/settings.generated.ts is out of date; run this test with QM_WRITE_GENERATED=1";
}
