/*
 * Checks which built-in facility commands a window may call. config::resolve turns the catalogue
 * of permissions and the program's capability into tables, and config::check looks up a command
 * and its caller in them. The lists in granted() are written out by hand as an independent
 * statement of the result, so granting or removing a command means changing them too. Most tests
 * share one set of tables; those that need other grants alter a copy of the capability and resolve
 * it anew.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "config/access.hpp"

using namespace qm;
using config::Caller;

namespace {

// Resolved once, on first use, and then shared read-only. The star presupposes that the program's
// own capability resolves.
const config::AccessTables& tables() {
  static const config::AccessTables t = *config::resolve(config::catalogue(), config::capability());
  return t;
}

// Turns a group and its blank-separated words into full command ids: split("window", "theme
// title") gives plugin:window|theme and plugin:window|title.
std::set<std::string> split(const std::string& group, const std::string& words) {
  std::set<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.insert("plugin:" + group + "|" + w);
  return out;
}

// The granted commands, group by group.
std::set<std::string> granted() {
  std::set<std::string> all;
  const std::pair<const char*, const char*> groups[] = {
      {"app", "bundle_type identifier name register_listener remove_listener supports_multiple_windows version "
              "shell_version"},
      {"dialog", "open"},
      {"event", "emit emit_to listen unlisten"},
      {"image", "from_bytes from_path new rgba size"},
      {"menu", "append create_default get insert is_checked is_enabled items new popup prepend remove remove_at "
               "set_accelerator set_as_app_menu set_as_help_menu_for_nsapp set_as_window_menu "
               "set_as_windows_menu_for_nsapp set_checked set_enabled set_icon set_text text"},
      {"opener", "open_url reveal_item_in_dir"},
      {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
      {"process", "exit restart"},
      {"resources", "close"},
      {"tray", "get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
               "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
      {"updater", "check download download_and_install install"},
      {"webview", "get_all_webviews internal_toggle_devtools webview_position webview_size"},
      {"window", "activity_name available_monitors current_monitor cursor_position get_all_windows inner_position "
                 "inner_size internal_toggle_maximize is_always_on_top is_closable is_decorated is_enabled "
                 "is_focused is_fullscreen is_maximizable is_maximized is_minimizable is_minimized is_resizable "
                 "is_visible monitor_from_point outer_position outer_size primary_monitor scale_factor "
                 "scene_identifier set_focus set_fullscreen theme title unminimize"},
  };
  for (const auto& [g, words] : groups) all.merge(split(g, words));
  return all;
}

// The caller the capability is written for. With the last flag false the same caller is refused,
// because the entries are local only.
const Caller MAIN{"main", "main", true};

}  // namespace

TEST(Access, CatalogueHasEveryGroupInOrder) {
  std::vector<std::string> keys;
  std::size_t permissions = 0;
  // The keys are compared as one list, so a group that is added, dropped or moved fails the test,
  // and the total catches a change in the permissions inside the groups.
  for (const auto& g : config::catalogue()) {
    keys.push_back(g.key);
    permissions += g.permissions.size();
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"autostart", "core", "core:app", "core:event", "core:image", "core:menu",
                                            "core:path", "core:resources", "core:tray", "core:webview",
                                            "core:window", "dialog", "fs", "opener", "process", "updater",
                                            "window-state"}));
  EXPECT_EQ(permissions, 371u);  // every group but the unregistered file-system facility
}

// Works in both directions: a command allowed but not listed fails as much as one listed but not
// allowed. Each has exactly one entry, limited to the window main and to local callers, with no
// webview patterns.
TEST(Access, TablesHoldExactlyTheGrantedCommands) {
  std::set<std::string> allowed;
  for (const auto& [id, entries] : tables().allowed) {
    allowed.insert(id);
    ASSERT_EQ(entries.size(), 1u) << id;
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_TRUE(entries[0].local_only);
  }
  // The 104 are 31 for window, 22 for menu, 12 for tray and 39 in the other ten groups.
  EXPECT_EQ(allowed.size(), 104u);
  EXPECT_EQ(allowed, granted());
  EXPECT_TRUE(tables().denied.empty());
  // Only opener carries a global scope, with one entry for each of the four kinds of URL tested
  // further down.
  ASSERT_EQ(tables().global_scopes.size(), 1u);
  EXPECT_EQ(tables().global_scopes.at("opener").size(), 4u);
}

// The refusals have different causes: a command that was not granted, a group in the wrong case, a
// trailing blank, a window label that is not exactly main, or a caller whose last flag is false.
// Names and labels are therefore compared exactly, without folding case or trimming.
TEST(Access, CheckByCommandAndCaller) {
  const struct {
    const char* command;
    Caller caller;
    bool allowed;
  } cases[] = {
      {"plugin:window|set_fullscreen", MAIN, true},
      {"plugin:window|is_visible", MAIN, true},
      {"plugin:window|unminimize", MAIN, true},
      {"plugin:window|set_focus", MAIN, true},
      {"plugin:window|maximize", MAIN, false},
      {"plugin:window|close", MAIN, false},
      {"plugin:window|hide", MAIN, false},
      {"plugin:dialog|open", MAIN, true},
      {"plugin:dialog|save", MAIN, false},
      {"plugin:dialog|message", MAIN, false},
      {"plugin:updater|check", MAIN, true},
      {"plugin:updater|download_and_install", MAIN, true},
      {"plugin:process|restart", MAIN, true},
      {"plugin:opener|open_url", MAIN, true},
      {"plugin:opener|open_path", MAIN, false},
      {"plugin:autostart|enable", MAIN, false},
      {"plugin:autostart|is_enabled", MAIN, false},
      {"plugin:window-state|save_window_state", MAIN, false},
      {"plugin:fs|read_file", MAIN, false},
      {"plugin:app|exit", MAIN, false},
      {"plugin:app|version", MAIN, true},
      {"plugin:event|listen", MAIN, true},
      {"plugin:Window|set_fullscreen", MAIN, false},
      {"plugin:window|set_fullscreen ", MAIN, false},
      {"plugin:window|set_fullscreen", {"main2", "main2", true}, false},
      {"plugin:window|set_fullscreen", {"Main", "Main", true}, false},
      {"plugin:window|set_fullscreen", {"", "", true}, false},
      {"plugin:window|set_fullscreen", {"main", "main", false}, false},
      {"plugin:updater|check", {"other", "main", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.caller.window));
    auto r = config::check(tables(), c.command, c.caller);
    EXPECT_EQ(r.has_value(), c.allowed);
    // A refusal names the command exactly as it was asked for, and the message is built from that.
    if (!r) {
      EXPECT_EQ(r.error().command, c.command);
      EXPECT_EQ(config::message(r.error()), std::string(c.command) + " not allowed");
    }
  }
}

// Walks through the commands named by the allow lists in the catalogue rather than a chosen few,
// so a command added there is refused unless granted() lists it as well.
TEST(Access, EveryCatalogueCommandNotGrantedIsRefused) {
  const auto ok = granted();
  std::size_t refused = 0;
  for (const auto& g : config::catalogue()) {
    // Command ids leave out the prefix of the core groups, five characters long: core:window
    // becomes window, and its commands start with plugin:window|.
    std::string group = g.key.starts_with("core:") ? g.key.substr(5) : g.key;
    for (const auto& p : g.permissions) {
      for (const auto& cmd : p.allow) {
        const std::string id = "plugin:" + group + "|" + cmd;
        const bool allowed = config::check(tables(), id, MAIN).has_value();
        EXPECT_EQ(allowed, ok.contains(id)) << id;
        if (!allowed) ++refused;
        // No other window may call anything.
        EXPECT_FALSE(config::check(tables(), id, {"settings", "settings", true})) << id;
      }
    }
  }
  // Makes sure the refusing side was exercised at all. A command named by several permissions is
  // counted each time, so the exact number would mean little.
  EXPECT_GT(refused, 0u);
}

TEST(Access, OpenerScopeAllowsOnlyTheFourUrlKinds) {
  auto r = config::check(tables(), "plugin:opener|open_url", MAIN);
  ASSERT_TRUE(r);
  const struct {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://store.steampowered.com/app/10", true}, {"http://example.org", true}, {"mailto:a@b.c", true},
      {"tel:+123", true}, {"file:///etc/passwd", false}, {"steam://run/10", false}, {"javascript:alert(1)", false},
      {"HTTPS://x", false}, {"", false}, {" https://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::url_in_scope(r->global_scope, c.url), c.ok) << c.url;
  // Other groups carry no global scope.
  EXPECT_TRUE(config::check(tables(), "plugin:updater|check", MAIN)->global_scope.empty());
}

// What counts is the exact prefix with its colon: neither plugin alone nor plugins:window|close
// qualifies, and a capital P does not either.
TEST(Access, ProgramCommandsAreNotFacilityCalls) {
  for (std::string_view name : {"settings_get", "ping", "plugin", "plugins:window|close", "Plugin:window|close"})
    EXPECT_FALSE(config::is_facility_call(name)) << name;
  EXPECT_TRUE(config::is_facility_call("plugin:window|close"));
}

// The capability is copied afresh before each case, so each resolve meets a single bad entry. An
// unknown permission in a known group and an unknown group give different errors, and an empty
// window pattern is refused when resolving instead of being kept as one that matches no named
// window.
TEST(Access, ResolveRejectsUnknownGrantsAndEmptyPatterns) {
  config::Capability cap = config::capability();
  cap.grants.push_back({"core:window", "allow-fly"});
  EXPECT_EQ(config::resolve(config::catalogue(), cap).error(), config::AccessError::UnknownPermission);
  cap = config::capability();
  cap.grants.push_back({"teleport", "default"});
  EXPECT_EQ(config::resolve(config::catalogue(), cap).error(), config::AccessError::UnknownGroup);
  cap = config::capability();
  cap.windows.push_back("");
  EXPECT_EQ(config::resolve(config::catalogue(), cap).error(), config::AccessError::BadPattern);
}

// The deny is added to a capability that already allows the same command, so both entries apply to
// this caller. The deny wins for set_fullscreen and leaves unminimize in the same group alone.
TEST(Access, DeniedEntriesWinOverAllowed) {
  config::Capability cap = config::capability();
  cap.grants.push_back({"core:window", "deny-set-fullscreen"});
  auto t = config::resolve(config::catalogue(), cap);
  ASSERT_TRUE(t);
  EXPECT_FALSE(config::check(*t, "plugin:window|set_fullscreen", MAIN));
  EXPECT_TRUE(config::check(*t, "plugin:window|unminimize", MAIN));
}

// A star stands for any run of characters, even none, and a question mark for exactly one, so m?in
// needs four characters and min fails. The whole text must match: a*b*c takes aXbYc with the stars
// as X and Y, but aXbY lacks the final c.
TEST(Access, GlobMatch) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true}, {"main", "mainx", false}, {"main", "", false}, {"*", "", true},
      {"m*n", "main", true},  {"m?in", "main", true},   {"m?in", "min", false}, {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
  };
  for (const auto& c : cases) EXPECT_EQ(config::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}
