/*
 * Gives failure codes and module tags one spelling, as compile-time string views over literals, so
 * using them allocates nothing and their text lives as long as the program. A failure is logged by
 * passing a code first and a tag second to `error_log::record`. Both parameters are string views,
 * so the compiler can't catch swapped arguments. Uploads are throttled by code, which makes the
 * choice of code also decide which failures share one report per interval.
 */
#pragma once
// The error codes produced by the application core, and the module tags that
// `error_log::record` writes beside a code. Other codes belong to the module
// that produces them.
#include <string_view>

namespace qm::error_log {

namespace codes {
// Must stay equal to the text that `friends_playing::error_code` gives for a database failure, or
// the same kind of failure would be logged and throttled under two codes.
inline constexpr std::string_view DB_ERROR = "db_error";
inline constexpr std::string_view UNKNOWN_KEY = "unknown_key";
inline constexpr std::string_view INVALID_VALUE = "invalid_value";
inline constexpr std::string_view KEY_STORE_ERROR = "key_store_error";
inline constexpr std::string_view OPEN_STEAM_GAME_ERROR = "open_steam_game_error";
inline constexpr std::string_view OPEN_STEAM_STORE_PAGE_ERROR = "open_steam_store_page_error";
inline constexpr std::string_view OPEN_EXTERNAL_ERROR = "open_external_error";
inline constexpr std::string_view BACKGROUND_IO_ERROR = "background_io_error";
inline constexpr std::string_view BACKGROUND_TOO_LARGE = "background_too_large";
inline constexpr std::string_view BACKGROUND_UNSUPPORTED_FORMAT = "background_unsupported_format";
inline constexpr std::string_view BACKGROUND_MALFORMED_VALUE = "background_malformed_value";
inline constexpr std::string_view ERROR_LOG_REVEAL_ERROR = "error_log_reveal_error";
inline constexpr std::string_view APP_DATA_DIR_ERROR = "app_data_dir_error";
inline constexpr std::string_view LAUNCH_AT_LOGIN_ERROR = "launch_at_login_error";
// An exception escaped a command body or a runtime task.
inline constexpr std::string_view INTERNAL_ERROR = "internal_error";
}  // namespace codes

namespace modules {
// The tag tells apart records that share a code. It does not widen the throttle: `db_error` from
// two modules within 300 s still yields at most one report.
inline constexpr std::string_view ACCOUNT = "account";
inline constexpr std::string_view PLAY_SYNC = "play_sync";
inline constexpr std::string_view CROWDSOURCE = "crowdsource";
inline constexpr std::string_view DOWNLOADS = "downloads";
inline constexpr std::string_view SPEED_TEST = "speed_test";
inline constexpr std::string_view POLLS = "polls";
inline constexpr std::string_view AUTH = "auth";
inline constexpr std::string_view LIBRARY = "library";
inline constexpr std::string_view METADATA = "metadata";
inline constexpr std::string_view GROUP = "group";
// The friends_playing commands pass this text as a literal, so changing it here alone would split
// their records from those using the constant.
inline constexpr std::string_view FRIENDS_PLAYING = "friends_playing";
inline constexpr std::string_view STEAM_CDP = "steam_cdp";
inline constexpr std::string_view UPDATE_WATCH = "update_watch";
inline constexpr std::string_view BATTLENET = "battlenet";
inline constexpr std::string_view LIGHTING = "lighting";
inline constexpr std::string_view REMOTE = "remote";
inline constexpr std::string_view COMMANDS = "commands";
inline constexpr std::string_view SETTINGS_STORE = "settings_store";
inline constexpr std::string_view BACKGROUND_STORE = "background_store";
inline constexpr std::string_view ERROR_LOG = "error_log";
inline constexpr std::string_view APP = "app";
inline constexpr std::string_view TRAY = "tray";
inline constexpr std::string_view RUNTIME = "runtime";
}  // namespace modules

}  // namespace qm::error_log
