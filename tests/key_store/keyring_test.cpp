// The key store on the real Secret Service (libsecret talking to
// gnome-keyring-daemon). Runs only inside scripts/session.sh, which provides
// a private session bus and a throw-away keyring; elsewhere it skips, so it
// can never touch the developer's own keyring.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/uuid.hpp"
#include "key_store/key_store.hpp"

using namespace qm;
using key_store::KeyStoreError;

// GLib 2.74 leaks a few bytes in every asynchronous proxy construction that
// libsecret starts for the items it returns; not ours to free. GLib has no
// frame pointers, so the sanitizer needs the slow unwinder to see the caller.
extern "C" const char* __lsan_default_suppressions() { return "leak:g_async_initable_new_valist_async\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QM_SESSION_KIND") == nullptr) GTEST_SKIP() << "needs scripts/session.sh keyring";
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }
  // A user name no other test uses.
  static std::string fresh_user() { return "test-" + uuid::v4(); }

  // Asserts that `user` holds exactly `secret`, without printing the secret.
  static void expect_holds(const std::string& user, const std::string& secret) {
    auto got = key_store::get(user);
    ASSERT_TRUE(got) << key_store::message(got.error());
    ASSERT_TRUE(got->has_value()) << "entry missing";
    EXPECT_TRUE(**got == secret) << "stored secret differs (" << (*got)->size() << " bytes read, " << secret.size()
                                 << " written)";
  }
  static void expect_absent(const std::string& user) {
    auto got = key_store::get(user);
    ASSERT_TRUE(got) << key_store::message(got.error());
    EXPECT_FALSE(got->has_value());
  }
};

// Runs a shell command; its exit status.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

TEST_F(Keyring, RoundTripReplaceAndRemove) {
  const auto user = fresh_user();
  expect_absent(user);
  ASSERT_TRUE(key_store::remove(user));  // missing entry: success

  ASSERT_TRUE(key_store::set(user, "first secret"));
  expect_holds(user, "first secret");
  ASSERT_TRUE(key_store::set(user, "second secret"));
  expect_holds(user, "second secret");
  // Still one credential: a second set replaced the first.
  EXPECT_EQ(run("test \"$(secret-tool search --all service dev.hestmoor.quillmarsh user " + user +
                " 2>/dev/null | grep -c '^label = " + user + ".dev.hestmoor.quillmarsh$')\" = 1"),
            0);

  ASSERT_TRUE(key_store::remove(user));
  expect_absent(user);
  ASSERT_TRUE(key_store::remove(user));
}

TEST_F(Keyring, SecretsOutsideTheBasicPlaneAndTheLengthLimit) {
  const auto user = fresh_user();
  const std::string grin = "\xF0\x9F\x98\x80";
  for (const std::string& secret :
       {"key-" + grin + "-\xF0\x9D\x84\x9E-\xC3\xA9", repeat("k", 1280), repeat(grin, 640), std::string("")}) {
    auto r = key_store::set(user, secret);
    ASSERT_TRUE(r) << key_store::message(r.error());
    expect_holds(user, secret);
  }
  for (const std::string& secret : {repeat("k", 1281), repeat(grin, 640) + "k"}) {
    auto r = key_store::set(user, secret);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, KeyStoreError::Kind::TooLong);
  }
  expect_holds(user, "");  // the refused writes left the last value alone
  ASSERT_TRUE(key_store::remove(user));
}

TEST_F(Keyring, SteamKeyEntryThroughTheCache) {
  ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "ABCDEF0123456789"));
  auto k = key_store::steam_api_key();
  ASSERT_TRUE(k && k->has_value());
  EXPECT_TRUE(**k == "ABCDEF0123456789");
  ASSERT_TRUE(key_store::remove(key_store::STEAM_API_KEY));
  key_store::reset_cache_for_tests();
  auto none = key_store::steam_api_key();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(Keyring, TwoMatchingCredentialsAreAmbiguousAndNamedByLabel) {
  const auto user = fresh_user();
  ASSERT_TRUE(key_store::set(user, "mine-SECRET"));
  // A second item whose attributes also match (service, user), made by another program.
  ASSERT_EQ(run("printf 'other-SECRET' | secret-tool store --label='other item' xdg:schema "
                "dev.hestmoor.quillmarsh.Secret service dev.hestmoor.quillmarsh user " +
                user + " extra 1"),
            0);
  auto got = key_store::get(user);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, KeyStoreError::Kind::Ambiguous);
  const auto text = key_store::message(got.error());
  EXPECT_EQ(text.rfind("Entry is matched by 2 credentials: ", 0), 0u) << text;
  EXPECT_NE(text.find("other item"), std::string::npos) << text;
  EXPECT_NE(text.find(user + ".dev.hestmoor.quillmarsh"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_FALSE(key_store::remove(user));
  EXPECT_EQ(run("secret-tool clear service dev.hestmoor.quillmarsh user " + user), 0);
}

TEST_F(Keyring, ManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const auto user = fresh_user();
      for (int i = 0; i < 5; ++i) {
        const auto secret = "s-" + std::to_string(t) + "-" + std::to_string(i);
        auto w = key_store::set(user, secret);
        auto r = key_store::get(user);
        if (!w || !r || !r->has_value() || **r != secret) ++failures;
      }
      if (!key_store::remove(user)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
