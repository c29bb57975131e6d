/*
 * Reads, writes and deletes secrets in the system's credential store and keeps the Steam API key
 * in memory. The free functions `get`, `set` and `remove` open an `Entry`, which checks the user
 * name, and run one operation on whatever `backend` returns; store errors are translated by
 * `from_platform` on the way out. `steam_api_key` adds a cache on top of `get`. Writing or
 * removing through this module does not touch that cache, so whoever changes the key entry must
 * also call `set_cached_steam_api_key`. The backend pointer and the cache have separate locks.
 */
#include "key_store/key_store.hpp"

#include <fmt/core.h>

#include <mutex>
#include <utility>

#include "core/guarded.hpp"
#include "core/utf8.hpp"

namespace qm::key_store {

// ---- errors ----------------------------------------------------------------

KeyStoreError KeyStoreError::platform_failure(std::string detail) {
  KeyStoreError e;
  e.kind = Kind::PlatformFailure;
  e.detail = std::move(detail);
  return e;
}
KeyStoreError KeyStoreError::no_storage_access(std::string detail) {
  KeyStoreError e;
  e.kind = Kind::NoStorageAccess;
  e.detail = std::move(detail);
  return e;
}
KeyStoreError KeyStoreError::no_entry() {
  KeyStoreError e;
  e.kind = Kind::NoEntry;
  return e;
}
KeyStoreError KeyStoreError::bad_encoding(platform::SecretBytes raw) {
  KeyStoreError e;
  e.kind = Kind::BadEncoding;
  e.raw = std::move(raw);
  return e;
}
KeyStoreError KeyStoreError::too_long(std::string attribute, std::size_t limit) {
  KeyStoreError e;
  e.kind = Kind::TooLong;
  e.attribute = std::move(attribute);
  e.limit = limit;
  return e;
}
KeyStoreError KeyStoreError::invalid(std::string attribute, std::string reason) {
  KeyStoreError e;
  e.kind = Kind::Invalid;
  e.attribute = std::move(attribute);
  e.reason = std::move(reason);
  return e;
}
KeyStoreError KeyStoreError::ambiguous(std::vector<std::string> labels) {
  KeyStoreError e;
  e.kind = Kind::Ambiguous;
  e.labels = std::move(labels);
  return e;
}

std::string_view code(const KeyStoreError&) { return "key_store_error"; }

// Only the fields that belong to the kind are read. `too_long("user", 513)` gives "Attribute
// 'user' is longer than platform limit of 513 chars".
std::string message(const KeyStoreError& e) {
  using K = KeyStoreError::Kind;
  switch (e.kind) {
    case K::PlatformFailure:
      return "Platform secure storage failure: " + e.detail;
    case K::NoStorageAccess:
      return "Couldn't access platform secure storage: " + e.detail;
    case K::NoEntry:
      return "No matching entry found in secure storage";
    case K::BadEncoding:
      return "Data is not UTF-8 encoded";
    case K::TooLong:
      return fmt::format("Attribute '{}' is longer than platform limit of {} chars", e.attribute, e.limit);
    case K::Invalid:
      return fmt::format("Attribute {} is invalid: {}", e.attribute, e.reason);
    // Lists the labels separated by commas, after their number.
    case K::Ambiguous: {
      std::string list;
      for (const auto& label : e.labels) {
        if (!list.empty()) list += ", ";
        list += label;
      }
      return fmt::format("Entry is matched by {} credentials: {}", e.labels.size(), list);
    }
  }
  // Reached only if `kind` holds a value outside the enum.
  return "Platform secure storage failure: unknown";
}

// ---- text ------------------------------------------------------------------

std::optional<std::size_t> utf16_units(std::string_view text) {
  // Consumes one character per round. "a", "é" and an emoji such as U+1F600 count 1 + 1 + 2 = 4,
  // since code points from 0x10000 up take a surrogate pair. Empty text is valid and counts 0.
  std::size_t units = 0;
  while (!text.empty()) {
    const utf8::Decoded d = utf8::decode(text);
    if (!d.ok) return std::nullopt;
    units += d.cp >= 0x10000 ? 2 : 1;
    text.remove_prefix(d.len);
  }
  return units;
}

namespace {

// ---- backend selection -----------------------------------------------------

std::mutex g_backend_mutex;
std::shared_ptr<platform::SecretBackend> g_test_backend;  // guarded by g_backend_mutex

// The backend for one operation: the test's, or the system's store.
std::shared_ptr<platform::SecretBackend> backend() {
  {
    // The lock covers only the copy of the pointer, not the store call. The caller's copy keeps a
    // test backend alive even if it is replaced in the middle of an operation.
    std::lock_guard l(g_backend_mutex);
    if (g_test_backend) return g_test_backend;
  }
  // Aliasing constructor with an empty owner: the pointer refers to the system service but never
  // deletes it, so both cases can share one return type.
  return std::shared_ptr<platform::SecretBackend>(std::shared_ptr<void>(), &platform::secret_service());
}

// Takes the error by value so that its texts can be moved out. A kind without its own case ends up
// as a platform failure.
KeyStoreError from_platform(platform::SecretStoreError e) {
  using K = platform::SecretStoreError::Kind;
  switch (e.kind) {
    case K::NoAccess:
      return KeyStoreError::no_storage_access(std::move(e.detail));
    case K::Ambiguous:
      return KeyStoreError::ambiguous(std::move(e.labels));
    case K::Failure:
      break;
  }
  return KeyStoreError::platform_failure(std::move(e.detail));
}

// The UTF-8 check comes first because the length is counted in UTF-16 units. `SERVICE` is ASCII,
// so its byte size equals its units: the longest user name gives a target of 513 + 1 + 23 = 537.
std::expected<void, KeyStoreError> check_user(std::string_view user) {
  const auto units = utf16_units(user);
  if (!units) return std::unexpected(KeyStoreError::invalid("user", "not valid UTF-8"));
  if (user.find('\0') != std::string_view::npos)
    return std::unexpected(KeyStoreError::invalid("user", "contains a NUL character"));
  if (*units > MAX_USER_UNITS) return std::unexpected(KeyStoreError::too_long("user", MAX_USER_UNITS));
  // The target is "user.service": never empty, and within its limit whenever the user name is.
  const std::size_t target_units = *units + 1 + SERVICE.size();
  if (target_units == 0) return std::unexpected(KeyStoreError::invalid("target", "cannot be empty"));
  if (target_units > MAX_TARGET_UNITS) return std::unexpected(KeyStoreError::too_long("target", MAX_TARGET_UNITS));
  return {};
}

}  // namespace

// ---- entries ---------------------------------------------------------------

std::expected<Entry, KeyStoreError> entry(std::string_view user) {
  if (auto ok = check_user(user); !ok) return std::unexpected(std::move(ok.error()));
  // The constructor is private and this function is its friend, so a new `Entry` starts from a
  // checked name.
  return Entry(std::string(user));
}

std::string Entry::target() const { return user_ + "." + std::string(SERVICE); }

std::expected<std::optional<std::string>, KeyStoreError> Entry::get() const {
  // Three outcomes are kept apart: an error from the store, success without a credential, and
  // success with bytes.
  auto found = backend()->lookup(SERVICE, user_);
  if (!found) return std::unexpected(from_platform(std::move(found.error())));
  if (!found->has_value()) return std::optional<std::string>();  // no entry: absent
  platform::SecretBytes bytes = std::move(**found);
  // Used purely as a UTF-8 check; the count is dropped. The undecodable bytes travel in the
  // error's `raw`, while its message text leaves them out.
  if (!utf16_units(bytes.view())) return std::unexpected(KeyStoreError::bad_encoding(std::move(bytes)));
  return std::optional<std::string>(std::string(bytes.view()));
}

std::expected<void, KeyStoreError> Entry::set(std::string_view secret) const {
  if (auto ok = check_user(user_); !ok) return std::unexpected(std::move(ok.error()));
  // All checks precede the store call, so a refused secret leaves an existing credential as it
  // was. An empty secret passes, with 0 units.
  const auto units = utf16_units(secret);
  if (!units) return std::unexpected(KeyStoreError::invalid("password", "not valid UTF-8"));
  // 1,280 UTF-16 code units are 2,560 bytes once encoded, the limit the message names.
  if (*units > MAX_SECRET_UNITS)
    return std::unexpected(KeyStoreError::too_long("password encoded as UTF-16", MAX_SECRET_UNITS * 2));
  auto stored = backend()->store(SERVICE, user_, target(), secret);
  if (!stored) return std::unexpected(from_platform(std::move(stored.error())));
  return {};
}

std::expected<void, KeyStoreError> Entry::remove() const {
  auto removed = backend()->clear(SERVICE, user_);
  if (!removed) return std::unexpected(from_platform(std::move(removed.error())));
  return {};  // a missing entry counts as success
}

std::expected<std::optional<std::string>, KeyStoreError> get(std::string_view user) {
  auto e = entry(user);
  if (!e) return std::unexpected(std::move(e.error()));
  return e->get();
}

std::expected<void, KeyStoreError> set(std::string_view user, std::string_view secret) {
  auto e = entry(user);
  if (!e) return std::unexpected(std::move(e.error()));
  return e->set(secret);
}

std::expected<void, KeyStoreError> remove(std::string_view user) {
  auto e = entry(user);
  if (!e) return std::unexpected(std::move(e.error()));
  return e->remove();
}

// ---- the Steam API key cache -------------------------------------------------

namespace {

// `loaded` tells "not read yet" from "read, and there is no key"; both have an empty `key`.
struct Cache {
  bool loaded = false;
  std::optional<std::string> key;

  void replace(std::optional<std::string> next) {
    // Wiped explicitly, because assigning over a string does not promise to clear its old
    // characters. The order matters: after the move the old text is out of reach.
    if (key) platform::wipe(*key);
    key = std::move(next);
    loaded = true;
  }
};

Guarded<Cache>& cache() {
  // Created on first use; C++ makes that initialisation thread-safe.
  static Guarded<Cache> c;
  return c;
}

}  // namespace

// Takes the lock twice, once to look and once to fill, with the store read in between. Threads
// that arrive before the cache is loaded may therefore each read the store. A successful read that
// finds no key is cached too, so a key added later shows up only through
// `set_cached_steam_api_key`.
std::expected<std::optional<std::string>, KeyStoreError> steam_api_key() {
  // Stays false when the lock cannot be had; the key is then read from the store and the cache is
  // left alone.
  bool usable = false;
  {
    auto guard = cache().lock();
    if (guard) {
      usable = true;
      if ((*guard)->loaded) return (*guard)->key;
    }
  }
  // Read the store without holding the cache lock.
  auto read = get(STEAM_API_KEY);
  if (!read) return read;  // a failure is not cached: the next call reads again
  if (usable) {
    auto guard = cache().lock();
    // A value set while the read ran wins over the read.
    if (guard && !(*guard)->loaded) (*guard)->replace(*read);
  }
  return read;
}

void set_cached_steam_api_key(std::optional<std::string> key) {
  auto guard = cache().lock();
  if (!guard) {
    // The key cannot be kept without the lock, so this copy is wiped before it is dropped.
    if (key) platform::wipe(*key);
    return;
  }
  (*guard)->replace(std::move(key));
}

void set_backend_for_tests(std::shared_ptr<platform::SecretBackend> b) {
  std::lock_guard l(g_backend_mutex);
  g_test_backend = std::move(b);
}

// Unlike `replace`, leaves `loaded` false, so the next `steam_api_key` call goes to the store
// again.
void reset_cache_for_tests() {
  auto guard = cache().lock();
  if (!guard) return;
  if ((*guard)->key) platform::wipe(*(*guard)->key);
  (*guard)->key.reset();
  (*guard)->loaded = false;
}

}  // namespace qm::key_store
