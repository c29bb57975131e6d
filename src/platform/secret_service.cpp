/*
 * Keeps secrets under a pair of service and user. secret_service gives the libsecret backend,
 * whose operations start with a search and go by the number of matches: more than one is refused
 * as Ambiguous, so no item is picked at random. MemorySecretBackend follows the same rule with a
 * map under a mutex, and adds settable failures, counters and a hook. The wipe functions clear
 * memory that held secrets.
 */
#include "platform/secret_service.hpp"

#include <libsecret/secret.h>
#include <string.h>

#include <cstring>
#include <memory>

namespace qm::platform {

// explicit_bzero is used because a plain memset may be optimised away when the memory is not read
// again. Null or size 0 does nothing.
void wipe(void* data, std::size_t size) noexcept {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

void wipe(std::string& s) noexcept {
  // Zero the whole buffer, including characters beyond size() left by earlier content.
  s.resize(s.capacity());
  // Growing to capacity() does not reallocate, so this is still the buffer the text lay in: with 5
  // characters in a capacity of 30, all 30 are zeroed. clear() then only resets the size.
  wipe(s.data(), s.size());
  s.clear();
}

namespace {

// ---- libsecret -----------------------------------------------------------

const SecretSchema* schema() {
  // Built once, on first use, and valid until the program ends, so the pointer may be handed to
  // libsecret freely.
  static const SecretSchema s = [] {
    SecretSchema v;
    // Also zeroes the unused attribute slots and the reserved fields.
    std::memset(&v, 0, sizeof v);
    // With SECRET_SCHEMA_NONE the name takes part in matching, so changing it would hide the items
    // already stored.
    v.name = "dev.hestmoor.quillmarsh.Secret";
    v.flags = SECRET_SCHEMA_NONE;
    // These two names must agree with the keys that attributes() inserts.
    v.attributes[0].name = "service";
    v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    v.attributes[1].name = "user";
    v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    // A null name ends the attribute list.
    v.attributes[2].name = nullptr;
    return v;
  }();
  return &s;
}

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct HashUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Frees the list and drops the reference held on each item, so an item is only valid while its
// list lives.
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

// Connection failures, a missing service and locked items mean the store
// cannot be used right now; anything else is the store's own failure.
SecretStoreError from_gerror(GError* raw) {
  std::unique_ptr<GError, GErrorFree> e(raw);
  SecretStoreError out;
  // Without an error there is nothing to classify, so the kind keeps its default.
  if (!e) {
    out.detail = "unknown error";
    return out;
  }
  // A code has meaning only within its domain, so IS_LOCKED is compared together with
  // SECRET_ERROR. Other codes of that domain end as Failure.
  const bool no_access = e->domain == G_IO_ERROR || e->domain == G_DBUS_ERROR || e->domain == G_SPAWN_ERROR ||
                         (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED);
  out.kind = no_access ? SecretStoreError::Kind::NoAccess : SecretStoreError::Kind::Failure;
  out.detail = e->message != nullptr ? e->message : "unknown error";
  return out;
}

// The attributes of (service, user); the table borrows the two texts.
std::unique_ptr<GHashTable, HashUnref> attributes(const std::string& service, const std::string& user) {
  // Made without free functions, so the table frees neither keys nor values. Callers keep both
  // strings alive as long as it is used.
  std::unique_ptr<GHashTable, HashUnref> t(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(t.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(t.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
  return t;
}

std::vector<std::string> labels_of(GList* items) {
  std::vector<std::string> out;
  for (GList* l = items; l != nullptr; l = l->next) {
    std::unique_ptr<gchar, GFree> label(secret_retrievable_get_label(SECRET_RETRIEVABLE(l->data)));
    // An item without a label still gets an entry, an empty one, so the labels match the items in
    // number.
    out.emplace_back(label ? label.get() : "");
  }
  return out;
}

SecretStoreError ambiguous(GList* items) {
  SecretStoreError e;
  e.kind = SecretStoreError::Kind::Ambiguous;
  e.labels = labels_of(items);
  return e;
}

// Holds no state; each operation asks the store again. The calls block, and unlocking may make
// them wait for the user to answer a prompt.
class LibsecretBackend final : public SecretBackend {
 public:
  std::expected<std::optional<SecretBytes>, SecretStoreError> lookup(std::string_view service_v,
                                                                     std::string_view user_v) override {
    // libsecret needs texts that end in NUL, which a string_view does not promise.
    const std::string service(service_v), user(user_v);
    auto found = search(service, user, true);
    if (!found) return std::unexpected(std::move(found.error()));
    GList* items = found->get();
    const guint n = g_list_length(items);
    // No item is a success with an empty optional, not an error.
    if (n == 0) return std::optional<SecretBytes>();
    if (n > 1) return std::unexpected(ambiguous(items));

    GError* err = nullptr;
    // The item is borrowed from `found`, which therefore has to outlive this call.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(items->data), nullptr, &err));
    if (err != nullptr) return std::unexpected(from_gerror(err));
    // No value and no error either: the item was found but yields no secret, which is reported as
    // no access rather than as a missing item.
    if (!value) {
      SecretStoreError e;
      e.kind = SecretStoreError::Kind::NoAccess;
      e.detail = "the item's secret could not be read";
      return std::unexpected(std::move(e));
    }
    gsize length = 0;
    // The length is passed along because a secret may itself hold NUL bytes.
    const gchar* data = secret_value_get(value.get(), &length);
    // libsecret keeps the value in its secure memory, which it wipes on release.
    return std::optional<SecretBytes>(SecretBytes(std::string_view(data, length)));
  }

  std::expected<void, SecretStoreError> store(std::string_view service_v, std::string_view user_v,
                                              std::string_view label_v, std::string_view secret) override {
    const std::string service(service_v), user(user_v), label(label_v);
    auto found = search(service, user, true);
    if (!found) return std::unexpected(std::move(found.error()));
    GList* items = found->get();
    const guint n = g_list_length(items);
    if (n > 1) return std::unexpected(ambiguous(items));

    // secret_value_new copies the bytes into libsecret's secure memory.
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* err = nullptr;
    // The search may return objects that are not SecretItem, depending on the store behind
    // libsecret; those take the general path below.
    if (n == 1 && SECRET_IS_ITEM(items->data)) {
      // Update the existing item in place, whichever collection holds it.
      SecretItem* item = SECRET_ITEM(items->data);
      if (!secret_item_set_secret_sync(item, value.get(), nullptr, &err)) return std::unexpected(from_gerror(err));
      // Secret and label are written in two steps: if this one fails, an error is returned
      // although the new secret is already stored.
      if (!secret_item_set_label_sync(item, label.c_str(), nullptr, &err)) return std::unexpected(from_gerror(err));
      return {};
    }
    auto attrs = attributes(service, user);
    // Creates the item in the default collection, or replaces one there with the same attributes.
    if (!secret_password_storev_binary_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value.get(), nullptr, &err))
      return std::unexpected(from_gerror(err));
    return {};
  }

  std::expected<bool, SecretStoreError> clear(std::string_view service_v, std::string_view user_v) override {
    const std::string service(service_v), user(user_v);
    // Not unlocked, since removing an item does not need its secret.
    auto found = search(service, user, false);
    if (!found) return std::unexpected(std::move(found.error()));
    GList* items = found->get();
    const guint n = g_list_length(items);
    if (n == 0) return false;
    // Has to come before the removal, which goes by attributes and would not be limited to one
    // item.
    if (n > 1) return std::unexpected(ambiguous(items));
    auto attrs = attributes(service, user);
    GError* err = nullptr;
    const gboolean removed = secret_password_clearv_sync(schema(), attrs.get(), nullptr, &err);
    if (err != nullptr) return std::unexpected(from_gerror(err));
    // FALSE without an error means that nothing was removed, for instance because the item went
    // away after the search.
    return removed != FALSE;
  }

 private:
  // Every item of (service, user), unlocked when asked (needed to read or write a secret).
  static std::expected<std::unique_ptr<GList, ListFree>, SecretStoreError> search(const std::string& service,
                                                                                  const std::string& user,
                                                                                  bool unlock) {
    auto attrs = attributes(service, user);
    GError* err = nullptr;
    // Without SECRET_SEARCH_ALL libsecret returns at most one item, and an ambiguous pair would go
    // unnoticed.
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (unlock ? SECRET_SEARCH_UNLOCK : 0));
    std::unique_ptr<GList, ListFree> items(secret_password_searchv_sync(schema(), attrs.get(), flags, nullptr, &err));
    // The error is tested rather than the list, because an empty result is a null list as well.
    if (err != nullptr) return std::unexpected(from_gerror(err));
    return items;
  }
};

}  // namespace

// One backend shared by all callers; its first use builds it, which the language makes
// thread-safe.
SecretBackend& secret_service() {
  static LibsecretBackend backend;
  return backend;
}

// ---- in memory -----------------------------------------------------------

std::expected<std::optional<SecretBytes>, SecretStoreError> MemorySecretBackend::lookup(std::string_view service,
                                                                                        std::string_view user) {
  // The hook is copied under the lock and run without it, so it may call back into this backend.
  // The items are read afterwards, so an item the hook adds is seen by this same lookup.
  std::function<void()> hook;
  {
    std::lock_guard l(mutex_);
    // Counted before the failures are checked, so failed lookups count too.
    ++lookups_;
    hook = on_lookup_;
  }
  if (hook) hook();
  std::lock_guard l(mutex_);
  // The general failure wins over the one for lookups alone.
  if (failure_) return std::unexpected(*failure_);
  if (lookup_failure_) return std::unexpected(*lookup_failure_);
  auto it = items_.find(Key(service, user));
  if (it == items_.end() || it->second.empty()) return std::optional<SecretBytes>();
  if (it->second.size() > 1) {
    SecretStoreError e;
    e.kind = SecretStoreError::Kind::Ambiguous;
    for (const auto& item : it->second) e.labels.push_back(item.label);
    return std::unexpected(std::move(e));
  }
  return std::optional<SecretBytes>(it->second.front().secret);
}

std::expected<void, SecretStoreError> MemorySecretBackend::store(std::string_view service, std::string_view user,
                                                                 std::string_view label, std::string_view secret) {
  std::lock_guard l(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // Counted after the general failure but before the one for stores: a call refused by failure_ is
  // not counted, one refused by store_failure_ is.
  ++stores_;
  if (store_failure_) return std::unexpected(*store_failure_);
  // Creates an empty list for a new pair, so the first store and a replacement share the path
  // below.
  auto& list = items_[Key(service, user)];
  if (list.size() > 1) {
    SecretStoreError e;
    e.kind = SecretStoreError::Kind::Ambiguous;
    for (const auto& item : list) e.labels.push_back(item.label);
    return std::unexpected(std::move(e));
  }
  // A single earlier item is replaced, label included.
  list.clear();
  list.push_back(Item{std::string(label), SecretBytes(secret)});
  return {};
}

std::expected<bool, SecretStoreError> MemorySecretBackend::clear(std::string_view service, std::string_view user) {
  std::lock_guard l(mutex_);
  if (failure_) return std::unexpected(*failure_);
  auto it = items_.find(Key(service, user));
  if (it == items_.end() || it->second.empty()) return false;
  if (it->second.size() > 1) {
    SecretStoreError e;
    e.kind = SecretStoreError::Kind::Ambiguous;
    for (const auto& item : it->second) e.labels.push_back(item.label);
    return std::unexpected(std::move(e));
  }
  // Drops the pair itself, so no empty list is left under it.
  items_.erase(it);
  return true;
}

// Makes lookup, store and clear fail with this error until nullopt is set.
void MemorySecretBackend::set_failure(std::optional<SecretStoreError> e) {
  std::lock_guard l(mutex_);
  failure_ = std::move(e);
}

void MemorySecretBackend::set_lookup_failure(std::optional<SecretStoreError> e) {
  std::lock_guard l(mutex_);
  lookup_failure_ = std::move(e);
}

void MemorySecretBackend::set_store_failure(std::optional<SecretStoreError> e) {
  std::lock_guard l(mutex_);
  store_failure_ = std::move(e);
}

std::size_t MemorySecretBackend::stores() const {
  std::lock_guard l(mutex_);
  return stores_;
}

// An empty function turns the hook off.
void MemorySecretBackend::set_on_lookup(std::function<void()> hook) {
  std::lock_guard l(mutex_);
  on_lookup_ = std::move(hook);
}

// Adds without looking for an existing item, unlike store: two calls for one pair make its lookup
// Ambiguous. It ignores the set failures and does not count as a store.
void MemorySecretBackend::add_item(std::string_view service, std::string_view user, std::string_view label,
                                   std::string_view secret) {
  std::lock_guard l(mutex_);
  items_[Key(service, user)].push_back(Item{std::string(label), SecretBytes(secret)});
}

std::vector<MemorySecretBackend::Item> MemorySecretBackend::items(std::string_view service,
                                                                  std::string_view user) const {
  std::lock_guard l(mutex_);
  auto it = items_.find(Key(service, user));
  if (it == items_.end()) return {};
  // Returns a copy, so the caller holds nothing of the map once the lock is released.
  return it->second;
}

std::size_t MemorySecretBackend::lookups() const {
  std::lock_guard l(mutex_);
  return lookups_;
}

std::size_t MemorySecretBackend::item_count() const {
  std::lock_guard l(mutex_);
  std::size_t n = 0;
  // Counts items, not pairs: two items under one pair count as 2.
  for (const auto& [k, v] : items_) n += v.size();
  return n;
}

}  // namespace qm::platform
