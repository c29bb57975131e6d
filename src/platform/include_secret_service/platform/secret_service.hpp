#pragma once
// The operating system's credential store. Items are found by the pair
// (service, user); each carries a readable label and the secret bytes.
//
// `secret_service()` is the store the application uses: the desktop's Secret
// Service (GNOME Keyring, KWallet, ...) through libsecret. There is no
// fallback: without a reachable Secret Service every call fails.
// `MemorySecretBackend` keeps items in process memory, for unit tests.
//
// Secrets pass through here as `SecretBytes`, which overwrite their buffer
// with zeros when they go away. Nothing here writes a secret to a log or an
// error text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::platform {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void wipe(void* data, std::size_t size) noexcept;
// Overwrites the characters of `s` (its whole capacity) with zeros and empties it.
void wipe(std::string& s) noexcept;

// Bytes of a secret; zeroed when destroyed or overwritten.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      clear();
      bytes_ = other.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      clear();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { clear(); }

  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }
  std::size_t size() const { return bytes_.size(); }
  bool operator==(const SecretBytes& other) const { return bytes_ == other.bytes_; }
  void clear() noexcept {
    if (!bytes_.empty()) wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<char> bytes_;
};

// A failure of the credential store itself.
struct SecretStoreError {
  enum class Kind {
    Failure,   // the store answered with an error
    NoAccess,  // the store cannot be reached, or the item stays locked
    Ambiguous  // more than one item matches (service, user)
  };
  Kind kind = Kind::Failure;
  std::string detail;               // the system's error text (Failure, NoAccess)
  std::vector<std::string> labels;  // the labels of the matching items (Ambiguous)
};

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;

  // The secret of the one item matching (service, user); none when no item matches.
  virtual std::expected<std::optional<SecretBytes>, SecretStoreError> lookup(std::string_view service,
                                                                             std::string_view user) = 0;
  // Creates the item, or replaces the secret and label of the one that matches.
  virtual std::expected<void, SecretStoreError> store(std::string_view service, std::string_view user,
                                                      std::string_view label, std::string_view secret) = 0;
  // Removes the matching item; false when there was none.
  virtual std::expected<bool, SecretStoreError> clear(std::string_view service, std::string_view user) = 0;
};

// The Secret Service through libsecret (process-wide; safe from any thread).
// Items use the schema "dev.hestmoor.quillmarsh.Secret" with the string
// attributes "service" and "user" and live in the default collection.
SecretBackend& secret_service();

// An in-memory credential store for tests, with switches to make it fail,
// to hold duplicates and to pause inside a lookup.
class MemorySecretBackend : public SecretBackend {
 public:
  struct Item {
    std::string label;
    SecretBytes secret;
  };

  std::expected<std::optional<SecretBytes>, SecretStoreError> lookup(std::string_view service,
                                                                     std::string_view user) override;
  std::expected<void, SecretStoreError> store(std::string_view service, std::string_view user, std::string_view label,
                                              std::string_view secret) override;
  std::expected<bool, SecretStoreError> clear(std::string_view service, std::string_view user) override;

  // Every later call fails with `e` (none: calls work again).
  void set_failure(std::optional<SecretStoreError> e);
  // Only lookups, or only stores, fail with `e` (none: they work again).
  void set_lookup_failure(std::optional<SecretStoreError> e);
  void set_store_failure(std::optional<SecretStoreError> e);
  // Called at the start of every lookup, outside the backend's lock.
  void set_on_lookup(std::function<void()> hook);
  // Adds an item beside any existing ones (to build ambiguous entries, or
  // to store bytes that are not UTF-8).
  void add_item(std::string_view service, std::string_view user, std::string_view label, std::string_view secret);
  // The items under (service, user), in insertion order.
  std::vector<Item> items(std::string_view service, std::string_view user) const;
  std::size_t lookups() const;
  // Store attempts (failed ones included).
  std::size_t stores() const;
  std::size_t item_count() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<Item>> items_;
  std::optional<SecretStoreError> failure_;
  std::optional<SecretStoreError> lookup_failure_;
  std::optional<SecretStoreError> store_failure_;
  std::function<void()> on_lookup_;
  std::size_t lookups_ = 0;
  std::size_t stores_ = 0;
};

}  // namespace qm::platform
