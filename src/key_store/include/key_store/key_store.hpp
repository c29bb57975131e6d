#pragma once
// The key store: every secret of the application lives in the system's
// credential store under the service "dev.hestmoor.quillmarsh", one entry per
// user name, never in the database or a file. Also the process-wide cache of
// the user's Steam Web API key.
//
// Secrets never appear in an error's text: the texts name entries by their
// labels only.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret_service.hpp"

namespace qm::key_store {

inline constexpr std::string_view SERVICE = "dev.hestmoor.quillmarsh";

// Entry names in use.
inline constexpr std::string_view STEAM_API_KEY = "steam-api-key";
inline constexpr std::string_view DEVICE_TOKEN = "device-token";
inline constexpr std::string_view GOVEE_API_KEY = "govee-api-key";
inline constexpr std::string_view REMOTE_TLS = "remote-tls";

// Limits, in UTF-16 code units of the text (a character outside the Basic
// Multilingual Plane counts two).
inline constexpr std::size_t MAX_USER_UNITS = 513;
inline constexpr std::size_t MAX_TARGET_UNITS = 32767;
inline constexpr std::size_t MAX_SECRET_UNITS = 1280;

struct KeyStoreError {
  enum class Kind {
    PlatformFailure,  // the store failed: detail is the system's error
    NoStorageAccess,  // the store cannot be reached: detail is the system's error
    NoEntry,          // never leaves the module: get answers none, remove succeeds
    BadEncoding,      // the stored secret is not UTF-8: raw holds its bytes
    TooLong,          // attribute is longer than limit
    Invalid,          // attribute is invalid: reason
    Ambiguous         // several credentials match: labels
  };
  Kind kind = Kind::PlatformFailure;
  std::string detail;
  platform::SecretBytes raw;
  std::string attribute;
  std::size_t limit = 0;
  std::string reason;
  std::vector<std::string> labels;

  static KeyStoreError platform_failure(std::string detail);
  static KeyStoreError no_storage_access(std::string detail);
  static KeyStoreError no_entry();
  static KeyStoreError bad_encoding(platform::SecretBytes raw);
  static KeyStoreError too_long(std::string attribute, std::size_t limit);
  static KeyStoreError invalid(std::string attribute, std::string reason);
  static KeyStoreError ambiguous(std::vector<std::string> labels);
};

// Every kind is "key_store_error".
std::string_view code(const KeyStoreError& e);
// The display text of the kind ("No matching entry found in secure storage", ...).
std::string message(const KeyStoreError& e);

// The number of UTF-16 code units of UTF-8 `text`; none when it is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view text);

// A credential entry (service, user): a short-lived handle, checked against
// the limits when it is opened.
class Entry {
 public:
  const std::string& user() const { return user_; }
  // "user.service": the label the entry's credential carries.
  std::string target() const;

  // The stored secret; none when the entry does not exist.
  std::expected<std::optional<std::string>, KeyStoreError> get() const;
  // Creates or replaces the credential with `secret`.
  std::expected<void, KeyStoreError> set(std::string_view secret) const;
  // Removes the credential; a missing one counts as success.
  std::expected<void, KeyStoreError> remove() const;

 private:
  friend std::expected<Entry, KeyStoreError> entry(std::string_view user);
  explicit Entry(std::string user) : user_(std::move(user)) {}
  std::string user_;
};

// Opens the entry for (SERVICE, user); TooLong or Invalid when the user name breaks the limits.
std::expected<Entry, KeyStoreError> entry(std::string_view user);

// Open the entry, do one operation, drop it.
std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view user);
std::expected<void, KeyStoreError> set(std::string_view user, std::string_view secret);
std::expected<void, KeyStoreError> remove(std::string_view user);

// The Steam Web API key through the process-wide cache: the first successful
// read of "steam-api-key" is kept (key or none) for the rest of the run; a
// failed read is not kept. The cache lock is never held during a store call.
std::expected<std::optional<std::string>, KeyStoreError> steam_api_key();
// Puts the cache into the loaded state with `key` (none: no key). Called right
// after the "steam-api-key" entry has been written or deleted.
void set_cached_steam_api_key(std::optional<std::string> key);

// Tests only: routes every operation to `backend` (null: the system's
// credential store again).
void set_backend_for_tests(std::shared_ptr<platform::SecretBackend> backend);
// Tests only: puts the Steam API key cache back into the unloaded state.
void reset_cache_for_tests();

}  // namespace qm::key_store
