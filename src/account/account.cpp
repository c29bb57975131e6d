/*
 * Keeps the signed-in account in three places: the device token in the key store, the Steam id and
 * features in the settings, and the enabled features in memory. Signing in runs from
 * sign_in_start, which remembers a device code, through repeated sign_in_poll calls until a token
 * arrives and the account is fetched; refresh later repeats that fetch. Requests to the server run
 * without the account lock, so their results carry the generation they started from and are
 * dropped if the account changed meanwhile. Listeners and the page are told after the lock is
 * released.
 */
#include "account/account.hpp"

#include <cstdint>
#include <shared_mutex>

#include "core/clock.hpp"
#include "error_log/error_log.hpp"
#include "hestmoor_api/reply.hpp"
#include "key_store/key_store.hpp"
#include "platform/os.hpp"
#include "platform/secret_service.hpp"
#include "settings/settings.hpp"

namespace qm::account {

namespace {

constexpr std::string_view CHANNEL = QM_CHANNEL;
// A misspelt channel stops the build; otherwise it would pass as not "live" and have its features
// enabled.
static_assert(CHANNEL == "live" || CHANNEL == "beta", "QM_CHANNEL is \"live\" or \"beta\"");

// Guards the feature lists only. It is taken while g_account_mutex is held, so code holding it
// must not take the account lock.
std::shared_mutex g_features_mutex;
std::vector<std::string> g_features;
#ifdef QM_TEST_SWITCHES
// No value means no override; an empty list is an override that enables nothing.
std::optional<std::vector<std::string>> g_test_features;
#endif

// Serialises every change of the account; `g_generation` counts them.
std::mutex g_account_mutex;
// Read and written under g_account_mutex. If a refresh saw 4 and a sign-out made it 5, the refresh
// finds 4 != 5 and its reply is dropped.
std::uint64_t g_generation = 0;

// After the account lock is released: tell the listener and the page.
void publish(const AppHandle& app, bool changed) {
  // The listener hears only of a changed feature list, the page of every call.
  if (changed) {
    if (auto listener = app.try_state<FeaturesChanged>(); listener && listener->notify) {
      // An exception from the listener must not keep the event below from the page.
      try {
        listener->notify();
      } catch (...) {
      }
    }
  }
  try {
    app.emit(EVENT_ACCOUNT_CHANGED, Json(nullptr));
  } catch (...) {
  }
}

// Caches `account` and sets its features when no other change of the
// account happened since `seen`; false when it was dropped as stale.
bool store_if_current(const AppHandle& app, const hestmoor_api::Account& account, std::optional<std::uint64_t> seen) {
  bool changed = false;
  {
    std::lock_guard l(g_account_mutex);
    // Without a seen value the change is made unconditionally.
    if (seen && *seen != g_generation) return false;
    ++g_generation;
    // A missing database or a failed write is passed over: the features still take effect in
    // memory.
    if (auto db = app.try_state<db::Db>())
      (void)settings::put(*db, FEATURES_SETTING, write_cached({account.steam_id, account.features}),
                          clock::unix_now_secs());
    changed = set_enabled_features(account.features);
  }
  publish(app, changed);
  return true;
}

// Token, cached account and features go under one lock, so a refresh cannot pair the old token
// with the new generation.
void sign_out_if_current(const AppHandle& app, std::optional<std::uint64_t> seen) {
  bool changed = false;
  {
    std::lock_guard l(g_account_mutex);
    if (seen && *seen != g_generation) return;
    ++g_generation;
    (void)key_store::remove(key_store::DEVICE_TOKEN);
    if (auto db = app.try_state<db::Db>()) (void)settings::put(*db, FEATURES_SETTING, "", clock::unix_now_secs());
    changed = set_enabled_features({});
  }
  publish(app, changed);
}

}  // namespace

// A new sign-in displaces the code of an earlier one, so only the latest is polled.
void PendingSignIn::replace(std::string device_code) {
  std::lock_guard l(m_);
  code_ = std::move(device_code);
}

// Returns a copy, so the lock is not held during the request that uses it.
std::optional<std::string> PendingSignIn::get() const {
  std::lock_guard l(m_);
  return code_;
}

void PendingSignIn::clear() {
  std::lock_guard l(m_);
  code_.reset();
}

// The key names must match those parse_cached reads.
std::string write_cached(const Cached& c) {
  Json j = Json::object();
  j["steamId"] = c.steam_id;
  j["features"] = c.features;
  return dump_json(j);
}

// All or nothing: text that is no JSON object, or lacks either field, gives no account.
std::optional<Cached> parse_cached(std::string_view text) {
  auto json = hestmoor_api::reply::parse(text);
  if (!json || !json->is_object()) return std::nullopt;
  auto steam_id = hestmoor_api::reply::text(*json, "steamId");
  auto features = hestmoor_api::reply::texts(*json, "features");
  if (!steam_id || !features) return std::nullopt;
  return Cached{std::move(*steam_id), std::move(*features)};
}

// A key store error looks the same to callers as having no token.
std::optional<std::string> device_token() {
  auto token = key_store::get(key_store::DEVICE_TOKEN);
  if (!token) return std::nullopt;
  return std::move(*token);
}

std::string device_name(db::Db& db) {
  auto name = settings::machine_name(db);
  // The outer test is for a failed read, the inner for a name that is not set; both fall back to
  // the default.
  if (name && *name) return std::move(**name);
  return settings::default_machine_name();
}

std::optional<Cached> load_cached(db::Db& db) {
  auto text = settings::read(db, FEATURES_SETTING);
  if (!text || !*text) return std::nullopt;
  return parse_cached(**text);
}

// Returns whether the list changed. Order counts: a, b against b, a is a change.
bool set_enabled_features(std::vector<std::string> features) {
  std::unique_lock l(g_features_mutex);
  if (g_features == features) return false;
  g_features = std::move(features);
  return true;
}

std::string_view channel() { return CHANNEL; }

std::vector<std::string> enabled_features() {
  std::shared_lock l(g_features_mutex);
#ifdef QM_TEST_SWITCHES
  if (g_test_features) return *g_test_features;
#endif
  // On the live channel the stored features are never reported as enabled, though they are still
  // cached. The test override above comes first and applies on either channel.
  if constexpr (CHANNEL == "live") return {};
  return g_features;
}

#ifdef QM_TEST_SWITCHES
void set_test_features(std::optional<std::vector<std::string>> features) {
  std::unique_lock l(g_features_mutex);
  g_test_features = std::move(features);
}
#endif

// Changes the list in memory only; the cache, the token and the generation stay as they are.
void emit_account_changed(const AppHandle& app, std::vector<std::string> features) {
  publish(app, set_enabled_features(std::move(features)));
}

void store_account(const AppHandle& app, const hestmoor_api::Account& account) {
  (void)store_if_current(app, account, std::nullopt);
}

void sign_out(const AppHandle& app) { sign_out_if_current(app, std::nullopt); }

void refresh(const AppHandle& app) {
  std::optional<std::string> token;
  std::uint64_t seen = 0;
  {
    // Token and generation are read under one lock so that they belong together.
    std::lock_guard l(g_account_mutex);
    token = device_token();
    seen = g_generation;
  }
  if (!token) return;
  auto account = hestmoor_api::get_account(std::move(*token));
  if (account) {
    (void)store_if_current(app, *account, seen);
  } else if (account.error().is_status(401)) {
    // Only a 401 signs the device out. Other errors, such as a lost connection, leave the cached
    // account in use.
    sign_out_if_current(app, seen);
  }
}

std::string_view poll_status_text(PollStatus s) {
  switch (s) {
    case PollStatus::Pending:
      return "pending";
    case PollStatus::Approved:
      return "approved";
    case PollStatus::Expired:
      // Falls to the return below the switch, which also covers a value outside the enumeration.
      break;
  }
  return "expired";
}

std::expected<hestmoor_api::DeviceCode, hestmoor_api::HestmoorApiError> sign_in_start(const AppHandle& app,
                                                                                     db::Db& db) {
  auto code = hestmoor_api::request_device_code(device_name(db), platform::os_name());
  if (!code) return std::unexpected(code.error());
  // Reached only with a new code; a failed request leaves an earlier pending one in place.
  if (auto pending = app.try_state<PendingSignIn>()) pending->replace(code->device_code);
  return code;
}

std::expected<PollStatus, hestmoor_api::HestmoorApiError> sign_in_poll(const AppHandle& app) {
  auto pending = app.try_state<PendingSignIn>();
  std::optional<std::string> code = pending ? pending->get() : std::nullopt;
  if (!code) return PollStatus::Expired;

  auto reply = hestmoor_api::poll_device_token(*code);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status == "pending") return PollStatus::Pending;
  // An approval without a token counts as expired.
  if (reply->status != "approved" || !reply->token) return PollStatus::Expired;

  // The code is used up here. If storing the token fails below, the next poll answers Expired and
  // sign-in has to start again.
  pending->clear();
  std::string token = std::move(*reply->token);
  std::uint64_t seen = 0;
  {
    std::lock_guard l(g_account_mutex);
    auto stored = key_store::set(key_store::DEVICE_TOKEN, token);
    if (!stored) {
      platform::wipe(token);
      return std::unexpected(hestmoor_api::HestmoorApiError::key_store(stored.error()));
    }
    // Takes the raised value: from 4, both become 5. A refresh still running with the earlier
    // token holds 4 and can no longer overwrite this sign-in.
    seen = ++g_generation;
  }
  auto account = hestmoor_api::get_account(std::move(token));
  // The token stays stored when this fetch fails, so a later refresh can still bring the account.
  if (!account) return std::unexpected(account.error());
  (void)store_if_current(app, *account, seen);
  return PollStatus::Approved;
}

Json status_json(db::Db& db) {
  std::optional<Cached> cached;
  // Signed in means a token and a readable cached account together; a cache left without a token
  // is not shown.
  if (device_token()) cached = load_cached(db);
  Json j = Json::object();
  j["signedIn"] = cached.has_value();
  j["steamId"] = cached ? Json(cached->steam_id) : Json(nullptr);
  j["deviceName"] = device_name(db);
  j["features"] = cached ? Json(cached->features) : Json::array();
  j["enabledFeatures"] = enabled_features();
  j["channel"] = channel();
  return j;
}

// The task keeps a reference to app, which must outlive it.
RefreshTask::RefreshTask(const AppHandle& app, std::chrono::steady_clock::duration interval)
    : task_(runtime::global(), std::chrono::steady_clock::duration::zero(), interval,
            [&app](std::stop_token) { refresh(app); }) {}

void RefreshTask::start() { task_.start(); }
void RefreshTask::stop() { task_.stop(); }
unsigned RefreshTask::runs() const { return task_.runs(); }

// Clears the feature list alone; the generation and a test override remain.
void reset_for_tests() {
  std::unique_lock l(g_features_mutex);
  g_features.clear();
}

}  // namespace qm::account
