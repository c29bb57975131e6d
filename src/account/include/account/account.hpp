#pragma once
// The account of this device at the maker's service.
//
// Signed in means: a device token in the credential entry "device-token"
// and a readable cached account {"steamId","features"} in the setting
// `account_features` (the empty text after a sign-out). The features the
// account grants go to one process-wide list; this build's channel ("live")
// enables none of them.
//
// Every change of the account (approval, refresh, sign-out) happens under
// one account lock and bumps a generation: a refresh or an approval that
// started before a sign-out or a newer sign-in never writes its result
// back afterwards.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.hpp"
#include "core/json.hpp"
#include "core/periodic.hpp"
#include "db/db.hpp"
#include "hestmoor_api/device.hpp"

namespace qm::account {

// The build channel, a build setting (QM_CHANNEL): "beta" builds enable the
// features the account is granted, "live" builds (the default) none.
std::string_view channel();

// The features this program gates.
inline constexpr std::string_view FEATURE_LIGHTING = "lighting";
inline constexpr std::string_view KNOWN_FEATURES[] = {FEATURE_LIGHTING};

inline constexpr std::string_view FEATURES_SETTING = "account_features";
inline constexpr std::string_view EVENT_ACCOUNT_CHANGED = "account-changed";
inline constexpr std::chrono::seconds REFRESH_INTERVAL{21600};

// Managed state: the device code of the sign-in in progress, if any. Never
// persisted; the lock is held only to copy, replace or empty the code.
class PendingSignIn {
 public:
  void replace(std::string device_code);
  std::optional<std::string> get() const;
  void clear();

 private:
  mutable std::mutex m_;
  std::optional<std::string> code_;
};

// Managed state, optional: told when the enabled-features list changes.
// The lighting manager registers its reload here when it starts.
struct FeaturesChanged {
  std::function<void()> notify;
};

// The cached account.
struct Cached {
  std::string steam_id;
  std::vector<std::string> features;
};

// {"steamId":"…","features":[…]}
std::string write_cached(const Cached& c);
// None for anything but a JSON object with a text "steamId" and a list of
// texts "features" (other members skipped).
std::optional<Cached> parse_cached(std::string_view text);

// The stored device token; none when absent or when the store fails.
std::optional<std::string> device_token();
// The setting `machine_name` (trimmed), else the computer's host name.
std::string device_name(db::Db& db);
// The cached account; none on any failure.
std::optional<Cached> load_cached(db::Db& db);

// Replaces the process-wide list; true when it changed.
bool set_enabled_features(std::vector<std::string> features);
// The features this build enables: always empty on the "live" channel, the
// granted list on "beta".
std::vector<std::string> enabled_features();

#ifdef QM_TEST_SWITCHES
// Test builds only (the test bridge's QM_TEST_FEATURES, unit tests): the list
// that enabled_features answers in place of the channel's decision; none
// gives the decision back to the channel.
void set_test_features(std::optional<std::vector<std::string>> features);
#endif

// Publishes a feature list: sets it, tells the FeaturesChanged listener
// when it changed, and always emits "account-changed" (payload null).
void emit_account_changed(const AppHandle& app, std::vector<std::string> features);
// Caches the account (a failed write is dropped) and publishes its features.
void store_account(const AppHandle& app, const hestmoor_api::Account& account);

// Signs this device out: deletes the token, empties the cache, publishes an
// empty list. Sends nothing; leaves the pending sign-in alone; never fails.
void sign_out(const AppHandle& app);

// Re-reads the account with the stored token; a 401 signs out; every other
// failure changes nothing. Never fails.
void refresh(const AppHandle& app);

// What a poll of the pending sign-in answers.
enum class PollStatus { Pending, Approved, Expired };
std::string_view poll_status_text(PollStatus s);
std::expected<hestmoor_api::DeviceCode, hestmoor_api::HestmoorApiError> sign_in_start(const AppHandle& app,
                                                                                     db::Db& db);
std::expected<PollStatus, hestmoor_api::HestmoorApiError> sign_in_poll(const AppHandle& app);

// {"signedIn","steamId","deviceName","features","enabledFeatures","channel"}
Json status_json(db::Db& db);

// Managed state: the refresh task, one refresh at once and then one every
// REFRESH_INTERVAL after the end of the previous one, until stopped.
class RefreshTask {
 public:
  explicit RefreshTask(const AppHandle& app,
                       std::chrono::steady_clock::duration interval = REFRESH_INTERVAL);
  void start();
  void stop();
  unsigned runs() const;

 private:
  runtime::PeriodicTask task_;
};

// Tests only: an empty enabled-features list.
void reset_for_tests();

}  // namespace qm::account
