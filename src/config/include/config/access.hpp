#pragma once
// Which of the window shell's facilities the page may call. A facility call
// is named "plugin:<group>|<command>"; every other name is a program command,
// which goes to the command dispatcher without consulting these tables.
//
// The tables are resolved from a permission catalogue and the program's one
// capability (the main window's local page), both built into the executable:
// each group's commands have an "allow-" and a "deny-" permission, groups
// have default sets, and the capability grants sets and single permissions.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::config {

struct Permission {
  std::string identifier;          // "allow-set-fullscreen"
  std::vector<std::string> allow;  // commands it allows
  std::vector<std::string> deny;   // commands it denies
  std::vector<Json> scope_allow;   // scope values (only "allow-default-urls" has any)
};

struct PermissionGroup {
  std::string key;  // "core:window", "opener", ...
  std::vector<std::string> default_set;
  std::vector<Permission> permissions;
};

// Granted item: a group's default set ("default") or one of its permissions.
struct Grant {
  std::string group;
  std::string identifier;
};

struct Capability {
  std::vector<std::string> windows;   // label glob patterns
  std::vector<std::string> webviews;  // label glob patterns
  bool local_only = true;             // the embedded page only, no remote address
  std::vector<Grant> grants;
};

struct AccessEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_only = true;
};

struct AccessTables {
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;
  // Global scopes by group command name ("opener"): allowed JSON values.
  std::map<std::string, std::vector<Json>, std::less<>> global_scopes;
};

// The catalogue of the shell's facilities, in catalogue order.
const std::vector<PermissionGroup>& catalogue();

// The program's capability.
const Capability& capability();

enum class AccessError { UnknownGroup, UnknownPermission, BadPattern };
std::string_view code(AccessError e);

// Resolves the tables from a catalogue and a capability.
std::expected<AccessTables, AccessError> resolve(const std::vector<PermissionGroup>& catalogue,
                                                 const Capability& capability);

// Glob match of a label or a value: "*" any run of characters, "?" one
// character, everything else literally.
bool glob_match(std::string_view pattern, std::string_view text);

// True for names of the shell's facilities ("plugin:...").
bool is_facility_call(std::string_view command);

struct Caller {
  std::string_view window;   // the calling window's label
  std::string_view webview;  // its web view's label
  bool local = true;         // the call comes from the embedded page
};

struct Allowed {
  std::vector<Json> global_scope;  // the group's global scope values
};

// The refusal: the shell's "not allowed" error naming the command.
struct NotAllowed {
  std::string command;
};
std::string_view code(const NotAllowed&);
std::string message(const NotAllowed& e);

// The check made for every facility call from the page.
std::expected<Allowed, NotAllowed> check(const AccessTables& tables, std::string_view command, const Caller& caller);

// The opener's URL scope: true when `url` matches one allowed {"url": pattern}.
bool url_in_scope(const std::vector<Json>& scope, std::string_view url);

}  // namespace qm::config
