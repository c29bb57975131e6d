/*
 * Decides which window-shell calls the page may make, by turning a built-in permission catalogue
 * and one capability into lookup tables. resolve expands the capability's grants through default
 * sets into single permissions, then files a copy of the capability's window rules under a key
 * such as "plugin:window|set_focus" for each command they allow or deny. check looks a call up in
 * those tables, denials first, and returns the group's scope values, against which url_in_scope
 * can test an address. A command that is in the catalogue but not reached by a grant stays
 * refused. The tables hold copies and do not point back into the catalogue.
 */
#include "config/access.hpp"

#include <algorithm>
#include <initializer_list>

#include "core/glob.hpp"

namespace qm::config {

namespace {

using Names = std::initializer_list<std::string_view>;

// Command names use underscores and permission identifiers use hyphens: "set_focus" gives
// "set-focus", which group and allow_all prefix with "allow-" or "deny-".
std::string hyphenated(std::string_view command) {
  std::string s(command);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// One group of the catalogue: an allow and a deny permission per command.
PermissionGroup group(std::string key, Names commands, std::vector<std::string> default_set) {
  // The default set is stored unchecked; a member that names no permission shows up only when
  // expand follows it and returns UnknownPermission.
  PermissionGroup g{std::move(key), std::move(default_set), {}};
  // Only the identifier is hyphenated. The command keeps its underscores, because check later
  // compares it with the name the page sends.
  for (auto c : commands) {
    g.permissions.push_back({"allow-" + hyphenated(c), {std::string(c)}, {}, {}});
    g.permissions.push_back({"deny-" + hyphenated(c), {}, {std::string(c)}, {}});
  }
  return g;
}

// Builds a default set from a command list. The identifiers are formed as in group, so each one
// finds its permission when both are given the same list.
std::vector<std::string> allow_all(Names commands, Names except = {}) {
  std::vector<std::string> out;
  for (auto c : commands)
    if (std::find(except.begin(), except.end(), c) == except.end()) out.push_back("allow-" + hyphenated(c));
  return out;
}

// Only the first eight names are in core:app's default set; the rest, such as "exit" and
// "app_hide", are permissions that need a grant of their own.
const Names APP_COMMANDS = {"version", "name", "shell_version", "identifier", "bundle_type",
                                "register_listener", "remove_listener", "supports_multiple_windows",
                                "app_hide", "app_show", "default_window_icon", "exit",
                                "fetch_data_store_identifiers", "remove_data_store", "set_app_theme",
                                "set_dock_visibility"};
// This list and the image, menu, path, resources and tray lists serve both as commands and as
// default set. The capability grants the default of "core", which reaches those sets, so a name
// added to one of them passes check for the page at once.
const Names EVENT_COMMANDS = {"listen", "unlisten", "emit", "emit_to"};
const Names IMAGE_COMMANDS = {"new", "from_bytes", "from_path", "rgba", "size"};
const Names MENU_COMMANDS = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items",
                                 "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
                                 "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
                                 "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                                 "set_text", "text"};
const Names PATH_COMMANDS = {"resolve_directory", "resolve", "normalize", "join",
                                 "dirname", "extname", "basename", "is_absolute"};
const Names RESOURCES_COMMANDS = {"close"};
const Names TRAY_COMMANDS = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                                 "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
// Only the first four names are in core:webview's default set. Adding a name here creates its
// permissions but grants nothing.
const Names WEBVIEW_COMMANDS = {"get_all_webviews", "webview_position", "webview_size",
                                    "internal_toggle_devtools", "clear_all_browsing_data", "create_webview",
                                    "create_webview_window", "print", "reparent", "set_webview_auto_resize",
                                    "set_webview_background_color", "set_webview_focus", "set_webview_position",
                                    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                                    "webview_show"};
// The whole list is core:window's default set, which the capability reaches through "core", so a
// name added here is granted to the page. A command that should need its own grant belongs in
// WINDOW_CHANGES.
const Names WINDOW_QUERIES = {"activity_name", "available_monitors", "current_monitor", "cursor_position",
                                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
                                  "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                                  "outer_position", "outer_size", "primary_monitor", "scale_factor",
                                  "scene_identifier", "theme", "title"};
// These names get permissions but stay out of the default set. The capability picks "set_focus",
// "set_fullscreen" and "unminimize" one by one; any other name here is refused until it is granted
// too.
const Names WINDOW_CHANGES = {
    "set_focus", "set_fullscreen", "unminimize", "center", "close", "create", "destroy", "hide", "maximize",
    "minimize", "request_user_attention", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focusable", "set_fullscreen_on_monitor", "set_icon", "set_ignore_cursor_events",
    "set_max_size", "set_maximizable", "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
    "set_progress_bar", "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
    "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging", "toggle_maximize",
    "unmaximize"};

// Group keys must be unique, because find_group stops at the first match and a second group with
// the same key would never be reached. For the same reason core:window is merged from two lists
// into one group before it is pushed.
std::vector<PermissionGroup> make_catalogue() {
  std::vector<PermissionGroup> c;
  c.push_back(group("autostart", {"enable", "disable", "is_enabled"},
                    {"allow-enable", "allow-disable", "allow-is-enabled"}));
  // "core" has no permissions of its own: its default set names the default sets of other groups,
  // and the colon in each member tells expand to look there.
  c.push_back({"core",
               {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                "core:tray:default"},
               {}});
  c.push_back(group("core:app", APP_COMMANDS,
                    {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                     "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}));
  c.push_back(group("core:event", EVENT_COMMANDS, allow_all(EVENT_COMMANDS)));
  c.push_back(group("core:image", IMAGE_COMMANDS, allow_all(IMAGE_COMMANDS)));
  c.push_back(group("core:menu", MENU_COMMANDS, allow_all(MENU_COMMANDS)));
  c.push_back(group("core:path", PATH_COMMANDS, allow_all(PATH_COMMANDS)));
  c.push_back(group("core:resources", RESOURCES_COMMANDS, allow_all(RESOURCES_COMMANDS)));
  c.push_back(group("core:tray", TRAY_COMMANDS, allow_all(TRAY_COMMANDS)));
  c.push_back(group("core:webview", WEBVIEW_COMMANDS,
                    {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                     "allow-internal-toggle-devtools"}));
  {
    PermissionGroup w = group("core:window", WINDOW_QUERIES, allow_all(WINDOW_QUERIES));
    // This temporary group supplies permissions only. Its default set is empty, so the merged
    // group keeps the queries as its default.
    PermissionGroup changes = group("core:window", WINDOW_CHANGES, {});
    w.permissions.insert(w.permissions.end(), changes.permissions.begin(), changes.permissions.end());
    c.push_back(std::move(w));
  }
  {
    PermissionGroup d = group("dialog", {"open", "save"}, {"allow-message", "allow-save", "allow-open"});
    // These identifiers all stand for the one command "message", so "allow-ask" leads to the same
    // table key as "allow-message". group cannot build them, as it derives the identifier from the
    // command name.
    for (auto id : {"message", "ask", "confirm"}) {
      d.permissions.push_back({std::string("allow-") + id, {"message"}, {}, {}});
      d.permissions.push_back({std::string("deny-") + id, {}, {"message"}, {}});
    }
    c.push_back(std::move(d));
  }
  // The file-system facility is not registered by this program and none of
  // it is granted; its group stays empty so every call of it is refused.
  c.push_back({"fs", {}, {}});
  {
    PermissionGroup o = group("opener", {"open_url", "open_path", "reveal_item_in_dir"},
                              {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    // This permission names no command. resolve recognises that shape, empty allow and deny lists
    // with a filled scope, and adds the four patterns to the global scope of "opener".
    o.permissions.push_back({"allow-default-urls",
                             {},
                             {},
                             {Json{{"url", "mailto:*"}}, Json{{"url", "tel:*"}}, Json{{"url", "http://*"}},
                              Json{{"url", "https://*"}}}});
    c.push_back(std::move(o));
  }
  c.push_back(group("process", {"exit", "restart"}, {"allow-exit", "allow-restart"}));
  c.push_back(group("updater", {"check", "download", "install", "download_and_install"},
                    {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  c.push_back(group("window-state", {"filename", "restore_state", "save_window_state"},
                    {"allow-filename", "allow-restore-state", "allow-save-window-state"}));
  return c;
}

// Returns a pointer into `c`, or null when no key matches; it holds only while the vector is
// neither changed nor destroyed.
const PermissionGroup* find_group(const std::vector<PermissionGroup>& c, std::string_view key) {
  for (const auto& g : c)
    if (g.key == key) return &g;
  return nullptr;
}

// Both pointers lead into the catalogue given to expand, so that catalogue must outlive the list.
// resolve has finished with the list when it returns.
struct Resolved {
  const PermissionGroup* group;
  const Permission* permission;
};

// Expands a granted item into permissions, following default sets.
std::expected<void, AccessError> expand(const std::vector<PermissionGroup>& c, std::string_view group_key,
                                        std::string_view id, std::vector<Resolved>& out, int depth = 0) {
  // Default sets can name each other, and this limit ends a cycle that would otherwise recurse
  // without end. The outermost call has depth 0; depth 9 fails.
  if (depth > 8) return std::unexpected(AccessError::UnknownPermission);
  const PermissionGroup* g = find_group(c, group_key);
  if (!g) return std::unexpected(AccessError::UnknownGroup);
  if (id == "default") {
    // An empty default set, as in "fs", succeeds and adds nothing.
    for (const auto& member : g->default_set) {
      // "core:path:default" names another group's default set.
      const auto colon = member.rfind(':');
      // Splitting at the last colon keeps the colons of the group key: "core:path:default" becomes
      // group "core:path" and identifier "default". A member without a colon belongs to the
      // current group.
      std::expected<void, AccessError> r;
      if (colon != std::string::npos)
        r = expand(c, std::string_view(member).substr(0, colon), std::string_view(member).substr(colon + 1), out,
                   depth + 1);
      else
        r = expand(c, group_key, member, out, depth + 1);
      // Permissions appended before the bad member stay in `out`; resolve drops the whole list on
      // an error.
      if (!r) return r;
    }
    return {};
  }
  // An identifier without a match is an error, not an empty grant, so a misspelt grant makes
  // resolve fail.
  for (const auto& p : g->permissions) {
    if (p.identifier == id) {
      out.push_back({g, &p});
      return {};
    }
  }
  return std::unexpected(AccessError::UnknownPermission);
}

// The page addresses groups without the "core:" prefix: "core:window" becomes "window", while
// "opener" stays as it is. Two catalogue keys that differ only by this prefix would share their
// table keys.
std::string_view command_group(std::string_view key) {
  if (key.starts_with("core:")) key.remove_prefix(5);
  return key;
}

bool valid_pattern(std::string_view p) { return !p.empty(); }

}  // namespace

const std::vector<PermissionGroup>& catalogue() {
  static const std::vector<PermissionGroup> c = make_catalogue();
  return c;
}

// The window pattern "main" must match the label that build gives the window, or check refuses the
// page's calls. The webview list is empty, so matching rests on the window label alone. From
// "dialog" only "open" is granted, so "plugin:dialog|save" is refused.
const Capability& capability() {
  static const Capability cap{
      {"main"},
      {},
      true,
      {{"core", "default"},
       {"opener", "default"},
       {"dialog", "allow-open"},
       {"process", "default"},
       {"updater", "default"},
       {"core:window", "allow-set-focus"},
       {"core:window", "allow-set-fullscreen"},
       {"core:window", "allow-unminimize"}},
  };
  return cap;
}

std::string_view code(AccessError e) {
  switch (e) {
    case AccessError::UnknownGroup: return "unknown_permission_group";
    case AccessError::UnknownPermission: return "unknown_permission";
    case AccessError::BadPattern: return "bad_window_pattern";
  }
  return "unknown_permission";
}

// Checks all patterns before expanding any grant, and returns either complete tables or the first
// error.
std::expected<AccessTables, AccessError> resolve(const std::vector<PermissionGroup>& c, const Capability& cap) {
  for (const auto& p : cap.windows)
    if (!valid_pattern(p)) return std::unexpected(AccessError::BadPattern);
  for (const auto& p : cap.webviews)
    if (!valid_pattern(p)) return std::unexpected(AccessError::BadPattern);
  std::vector<Resolved> perms;
  for (const auto& g : cap.grants)
    if (auto r = expand(c, g.group, g.identifier, perms); !r) return std::unexpected(r.error());
  AccessTables t;
  const AccessEntry entry{cap.windows, cap.webviews, cap.local_only};
  // The lookup creates the list on first use. A command granted twice gets two equal entries,
  // which does not change what check decides.
  auto add = [&](auto& table, const std::string& id) {
    auto& list = table[id];
    list.push_back(entry);
  };
  for (const auto& [g, p] : perms) {
    // The key must equal the page's command name exactly, since check looks the name up as
    // received: "core:app" with "version" gives "plugin:app|version".
    const std::string prefix = "plugin:" + std::string(command_group(g->key)) + "|";
    for (const auto& cmd : p->allow) add(t.allowed, prefix + cmd);
    for (const auto& cmd : p->deny) add(t.denied, prefix + cmd);
    // Scope values are collected only from permissions that name no command.
    if (p->allow.empty() && p->deny.empty() && !p->scope_allow.empty()) {
      auto& scope = t.global_scopes[std::string(command_group(g->key))];
      scope.insert(scope.end(), p->scope_allow.begin(), p->scope_allow.end());
    }
  }
  return t;
}

bool glob_match(std::string_view pattern, std::string_view text) { return glob::match(pattern, text); }

bool is_facility_call(std::string_view command) { return command.starts_with("plugin:"); }

std::string_view code(const NotAllowed&) { return "not_allowed"; }

std::string message(const NotAllowed& e) { return e.command + " not allowed"; }

namespace {

// A caller that is not local fails a local_only entry before its labels are looked at. After that
// one matching label is enough, the window's or the web view's; empty lists match nobody.
bool entry_matches(const AccessEntry& e, const Caller& caller) {
  if (e.local_only && !caller.local) return false;
  for (const auto& w : e.windows)
    if (glob_match(w, caller.window)) return true;
  for (const auto& w : e.webviews)
    if (glob_match(w, caller.webview)) return true;
  return false;
}

}  // namespace

std::expected<Allowed, NotAllowed> check(const AccessTables& tables, std::string_view command, const Caller& caller) {
  const NotAllowed refused{std::string(command)};
  // One matching denial settles the call, so a deny wins over an allow for the same command.
  if (auto it = tables.denied.find(command); it != tables.denied.end()) {
    for (const auto& e : it->second)
      if (entry_matches(e, caller)) return std::unexpected(refused);
  }
  auto it = tables.allowed.find(command);
  if (it == tables.allowed.end()) return std::unexpected(refused);
  const bool any = std::any_of(it->second.begin(), it->second.end(),
                               [&](const AccessEntry& e) { return entry_matches(e, caller); });
  if (!any) return std::unexpected(refused);
  Allowed a;
  // The cut relies on the lookup above: resolve files commands only under names that start with
  // "plugin:", which has seven characters. For "plugin:opener|open_url" the scope is looked up
  // under "opener"; a group without scope values leaves global_scope empty.
  std::string_view rest = command.substr(7);  // after "plugin:"
  const auto bar = rest.find('|');
  if (bar != std::string_view::npos) {
    if (auto s = tables.global_scopes.find(rest.substr(0, bar)); s != tables.global_scopes.end())
      a.global_scope = s->second;
  }
  return a;
}

// An empty scope gives false. Entries that are not objects, or whose "url" is absent or not a
// string, are passed over without an error.
bool url_in_scope(const std::vector<Json>& scope, std::string_view url) {
  for (const auto& v : scope) {
    if (!v.is_object()) continue;
    auto it = v.find("url");
    if (it == v.end() || !it->is_string()) continue;
    if (glob_match(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace qm::config
