/*
 * Answers the session, sign-out, tray and direct-update commands, and carries its own UTF-8
 * trimming for the tray text. A command pulls the database state or arguments from its Call before
 * it acts, then returns Json or an error code. The trimming scans from both ends, using seq_len to
 * size a sequence and decode to turn it into a code point for is_white_space.
 */
#include "session/session.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "auth/api_key.hpp"
#include "auth/error.hpp"
#include "core/clock.hpp"
#include "core/identity.hpp"
#include "db/state.hpp"
#include "error_log/error_log.hpp"
#include "launch/launch.hpp"
#include "platform/os.hpp"
#include "settings/settings.hpp"
#include "steam_cdp/error_log_mapping.hpp"
#include "steam_cdp/marker.hpp"

namespace qm::commands {

namespace {

// The ranges stop short of zero-width characters: U+200A is trimmed, U+200B is kept.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence of `len` bytes at `p`.
char32_t decode(const unsigned char* p, std::size_t len) {
  // Reads `len` bytes without a bounds check, so callers first make sure they lie inside the text.
  // For C2 A0 the two-byte case gives (0x02 << 6) | 0x20 = 0xA0, the no-break space.
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default: return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Never returns 0, so the forward scan in trim_unicode_space advances on every pass that
// continues.
std::size_t seq_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

Outcome fail_recorded(std::string_view code, std::string_view module) {
  error_log::record(code, module);
  return std::unexpected(std::string(code));
}

}  // namespace

// Returns a view into `s`, valid only as long as the caller's text. For the bytes E3 80 80 20 41
// 20 C2 A0, `start` goes 0, 3, 4 and stops at the letter; `end` goes 8, 6, 5 and stops there,
// leaving the single byte 41.
std::string_view trim_unicode_space(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t start = 0;
  while (start < s.size()) {
    const std::size_t len = seq_len(b[start]);
    if (start + len > s.size()) break;
    if (!is_white_space(decode(b + start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  // All-white input has already moved `start` to the end, so this loop is skipped and the result
  // is empty.
  while (end > start) {
    // Step back to the lead byte of the last sequence.
    std::size_t lead = end - 1;
    while (lead > start && is_continuation(b[lead]) && end - lead < 4) --lead;
    const std::size_t len = seq_len(b[lead]);
    if (lead + len != end) break;  // malformed tail: not white space
    if (!is_white_space(decode(b + lead, len))) break;
    end = lead;
  }
  return s.substr(start, end - start);
}

Json session_json() {
  const bool game_mode = in_gamescope_session();
  bool big_picture = game_mode;
  if (!big_picture) {
    const char* tenfoot = std::getenv("SteamTenfoot");
    big_picture = tenfoot && std::string_view(tenfoot) == "1";
  }
  Json j = Json::object();
  j["os"] = std::string(platform::os_name());
  j["game_mode"] = game_mode;
  j["big_picture"] = big_picture;
  return j;
}

std::string tray_playing_text(const std::optional<std::string>& name) {
  if (name) {
    const std::string_view trimmed = trim_unicode_space(*name);
    if (!trimmed.empty()) return fmt::format("{}: playing {}", PRODUCT_NAME, trimmed);
  }
  return std::string(PRODUCT_NAME);
}

Outcome session_get(Call&) { return session_json(); }

Outcome auth_sign_out(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  QM_TRY(forget_api_key, call.boolean("forgetApiKey"));
  // Holds the first error from either step, so both share one exit that records it once.
  std::optional<auth::AuthError> failure;
  {
    auto conn = db->lock();
    // Taking the lock can itself fail, and that is reported as a database error like a failed
    // delete.
    if (!conn) {
      failure = auth::AuthError::database(conn.error());
    } else if (auto r = (*conn)->execute("DELETE FROM user"); !r) {
      failure = auth::AuthError::database(r.error());
    }
  }  // the database lock is released before the credential store is touched
  if (!failure && forget_api_key) {
    if (auto r = auth::forget_api_key(); !r) failure = r.error();
  }
  if (failure) return fail_recorded(auth::error_code(*failure), "auth");
  return Json(nullptr);
}

Outcome tray_playing_set(Call& call) {
  // Without a name the tooltip falls back to the product name alone, which is how an earlier
  // playing text is cleared.
  QM_TRY(name, call.opt_text("name"));
  // No tray icon "main", or a shell that cannot set the text: nothing to do.
  (void)call.app().shell().set_tray_tooltip(TRAY_ID, tray_playing_text(name));
  return Json(nullptr);
}

Outcome steam_direct_set(Call& call) {
  QM_TRY(db, db::state_from_command(call));
  QM_TRY(enabled, call.boolean("enabled"));
  // The marker goes first: if it cannot be changed, the command ends here and the setting keeps
  // its old value.
  if (auto r = steam_cdp::set_debug_marker(enabled); !r)
    return std::unexpected(std::string(steam_cdp::error_code(r.error())));
  if (auto r = settings::put(*db, "steam_direct_updates", enabled ? "1" : "0", clock::unix_now_secs()); !r)
    return fail_recorded("db_error", "settings_store");
  return Json(nullptr);
}

}  // namespace qm::commands
