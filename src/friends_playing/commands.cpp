/*
 * Exposes the friends-playing queries as page commands. Both parse their arguments before asking
 * for the database, then turn a failure into one code that is logged and returned to the page.
 */
#include "friends_playing/commands.hpp"

#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "friends_playing/playing.hpp"
#include "friends_playing/presence.hpp"

namespace qm::friends_playing {

commands::Outcome friends_playing_presence(commands::Call& call) {
  QM_TRY(scope_text, call.text("scope"));
  auto scope = parse_scope(scope_text);
  if (!scope) return std::unexpected(std::string("invalid_scope"));
  QM_TRY(db, call.state<db::Db>("db"));
  auto playing = presence(*db, *scope);
  if (!playing) {
    // An owned copy, so the log and the rejection carry the same text.
    const std::string code(error_code(playing.error()));
    error_log::record(code, "friends_playing");
    return std::unexpected(code);
  }
  return presence_json(*playing);
}

commands::Outcome friends_playing_get(commands::Call& call) {
  QM_TRY(scope_text, call.text("scope"));
  // Read before the scope is checked, so a bad `force` is reported ahead of an unknown scope.
  QM_TRY(force, call.boolean("force"));
  auto scope = parse_scope(scope_text);
  if (!scope) return std::unexpected(std::string("invalid_scope"));
  QM_TRY(db, call.state<db::Db>("db"));
  auto answer = friends_playing(*db, *scope, force);
  if (!answer) {
    const std::string code(error_code(answer.error()));
    error_log::record(code, "friends_playing");
    return std::unexpected(code);
  }
  // The answer's text as it was written when it was computed.
  return raw_json(*answer->text);
}

}  // namespace qm::friends_playing
