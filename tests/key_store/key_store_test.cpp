// The key store against the in-memory credential store, plus the system
// store's answer when no Secret Service can be reached.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "key_store/key_store.hpp"

using namespace qm;
using key_store::KeyStoreError;
using platform::MemorySecretBackend;
using platform::SecretStoreError;

namespace {

// Here n counts copies, not bytes or UTF-16 units: repeat(kGrin, 256) is 256 characters, 1024
// bytes and 512 units.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units

// Each test gets its own empty in-memory store. The backend and the Steam key cache belong to the
// whole process rather than to the fixture, so both are replaced before and after each test.
class KeyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<MemorySecretBackend>();
    key_store::set_backend_for_tests(store);
    // Without this, a Steam key answer cached by an earlier test in the same process would be
    // returned without any lookup in the new store.
    key_store::reset_cache_for_tests();
  }
  void TearDown() override {
    // With nullptr the key store stops using this test's memory store and goes back to the system
    // one.
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }
  // The one stored secret under `user`, compared without printing it.
  bool holds(std::string_view user, std::string_view secret) const {
    auto items = store->items(key_store::SERVICE, user);
    // The size is checked first, so items[0] is not read from an empty result. A duplicate entry
    // also gives false, which lets callers detect a set that added an item instead of replacing
    // one.
    return items.size() == 1 && items[0].secret.view() == secret;
  }
  std::shared_ptr<MemorySecretBackend> store;
};

// Builds the error handed to set_failure. Its kind decides the text the key store reports:
// NoAccess becomes "Couldn't access platform secure storage", Failure becomes "Platform secure
// storage failure", each followed by the detail.
SecretStoreError store_error(SecretStoreError::Kind kind, std::string detail) {
  SecretStoreError e;
  e.kind = kind;
  e.detail = std::move(detail);
  return e;
}

}  // namespace

TEST(KeyStoreErrorText, EveryKindHasItsDisplayTextAndOneCode) {
  struct Case {
    KeyStoreError error;
    std::string text;
  };
  // The number in the ambiguous text comes from the list of labels: two labels give "matched by 2
  // credentials". The undecodable bytes of bad_encoding do not appear in its text.
  const Case cases[] = {
      {KeyStoreError::platform_failure("boom"), "Platform secure storage failure: boom"},
      {KeyStoreError::no_storage_access("no bus"), "Couldn't access platform secure storage: no bus"},
      {KeyStoreError::no_entry(), "No matching entry found in secure storage"},
      {KeyStoreError::bad_encoding(platform::SecretBytes("\xff")), "Data is not UTF-8 encoded"},
      {KeyStoreError::too_long("user", 513), "Attribute 'user' is longer than platform limit of 513 chars"},
      {KeyStoreError::invalid("target", "cannot be empty"), "Attribute target is invalid: cannot be empty"},
      {KeyStoreError::ambiguous({"a.svc", "b.svc"}), "Entry is matched by 2 credentials: a.svc, b.svc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_store::message(c.error), c.text);
    EXPECT_EQ(key_store::code(c.error), "key_store_error");
    EXPECT_EQ(error_code(c.error), "key_store_error");
  }
}

TEST(KeyStoreText, Utf16UnitsOfUtf8Text) {
  struct Case {
    std::string text;
    // No value means the text is not valid UTF-8; zero is the proper answer for empty text, so the
    // two must stay distinct.
    std::optional<std::size_t> units;
  };
  // Units add up per character: "a", the emoji and "b" give 1 + 2 + 1 = 4, although the text is 6
  // bytes long.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                  // é
      {"\xE2\x82\xAC", 1},              // €
      {kGrin, 2},                       // outside the BMP: a surrogate pair
      {"a" + kGrin + "b", 4},
      {"\xF4\x8F\xBF\xBF", 2},          // U+10FFFF
      {"\xff", std::nullopt},           // not a lead byte
      {"\xC3", std::nullopt},           // cut short
      {"\xC0\xAF", std::nullopt},       // overlong
      {"\xED\xA0\x80", std::nullopt},   // a surrogate encoded directly
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(key_store::utf16_units(c.text), c.units) << testing::PrintToString(c.text);
}

// The limit is 513 units, inclusive. 256 emoji and one letter make 256 × 2 + 1 = 513 and pass; 257
// emoji make 514 and fail, though they are only 257 characters.
TEST_F(KeyStore, UserNameLimitCountsUtf16Units) {
  EXPECT_TRUE(key_store::entry(repeat("u", 513)));
  EXPECT_TRUE(key_store::entry(repeat(kGrin, 256) + "u"));  // 513 units

  for (const std::string& user : {repeat("u", 514), repeat(kGrin, 257)}) {
    auto e = key_store::entry(user);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, KeyStoreError::Kind::TooLong);
    EXPECT_EQ(key_store::message(e.error()), "Attribute 'user' is longer than platform limit of 513 chars");
    // The operations open the entry first and fail the same way, touching nothing.
    EXPECT_FALSE(key_store::set(user, "s"));
    EXPECT_FALSE(key_store::get(user));
    EXPECT_FALSE(key_store::remove(user));
  }
  // Two counters are needed: the item count would show a set that got through, the lookup count a
  // get that reached the store.
  EXPECT_EQ(store->item_count(), 0u);
  EXPECT_EQ(store->lookups(), 0u);

  auto bad = key_store::entry("bad\xff");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, KeyStoreError::Kind::Invalid);
  // The explicit length keeps the zero byte inside the name. Without it the string would end at
  // "a", which is a valid name.
  auto nul = key_store::entry(std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().kind, KeyStoreError::Kind::Invalid);
}

TEST_F(KeyStore, SecretLimitIs1280Utf16Units) {
  struct Case {
    std::string secret;
    bool fits;
  };
  const Case cases[] = {
      {repeat("k", 1280), true},
      {repeat("k", 1281), false},
      {repeat(kGrin, 640), true},        // 1280 units in 640 characters
      {repeat(kGrin, 640) + "k", false},  // 1281 units
      {repeat("\xC3\xA9", 1280), true},  // 2560 UTF-8 bytes but 1280 units
  };
  // Every case writes to the same entry, so each secret that fits must replace the one before it;
  // holds fails if a second item appears.
  for (const auto& c : cases) {
    auto r = key_store::set("limit", c.secret);
    EXPECT_EQ(r.has_value(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(r.error().kind, KeyStoreError::Kind::TooLong);
      // The text gives the limit in bytes of UTF-16: 1280 units × 2 bytes = 2560.
      EXPECT_EQ(key_store::message(r.error()),
                "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    } else {
      EXPECT_TRUE(holds("limit", c.secret));
    }
  }
  auto bad = key_store::set("limit", "\xff\xfe");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, KeyStoreError::Kind::Invalid);
}

TEST_F(KeyStore, GetSetRemoveRoundTrip) {
  // Missing entry: absent, and removing it succeeds.
  auto missing = key_store::get(key_store::DEVICE_TOKEN);
  ASSERT_TRUE(missing);
  // The result has two layers: the outer one fails when the store cannot answer, the inner one is
  // empty when the entry does not exist.
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(key_store::remove(key_store::DEVICE_TOKEN));

  const std::string first = "first-" + kGrin, second = "second\xF0\x9D\x84\x9E";
  ASSERT_TRUE(key_store::set(key_store::DEVICE_TOKEN, first));
  ASSERT_TRUE(key_store::set(key_store::DEVICE_TOKEN, second));
  auto items = store->items(key_store::SERVICE, key_store::DEVICE_TOKEN);
  ASSERT_EQ(items.size(), 1u);
  // The label is the user name, a dot and the service name.
  EXPECT_EQ(items[0].label, "device-token.dev.hestmoor.quillmarsh");
  auto got = key_store::get(key_store::DEVICE_TOKEN);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE(**got == second);

  ASSERT_TRUE(key_store::remove(key_store::DEVICE_TOKEN));
  EXPECT_EQ(store->item_count(), 0u);
  auto after = key_store::get(key_store::DEVICE_TOKEN);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
}

TEST_F(KeyStore, StoreFailuresBecomeKeyStoreErrors) {
  // The item is added directly because set would refuse these bytes as invalid.
  store->add_item(key_store::SERVICE, "raw", "raw.dev.hestmoor.quillmarsh", "\xff\xfe\x00");
  auto bad = key_store::get("raw");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, KeyStoreError::Kind::BadEncoding);
  // The literal is read as a C string and ends at its zero byte, so two bytes reach the error.
  EXPECT_EQ(bad.error().raw.size(), 2u);

  // Two credentials match: the text lists their labels, never their secrets.
  store->add_item(key_store::SERVICE, "twice", "one.label", "secret-one-XYZ");
  // add_item does not replace an item with the same service and user, which is what makes the
  // entry ambiguous.
  store->add_item(key_store::SERVICE, "twice", "two.label", "secret-two-XYZ");
  // Reading, writing and removing must all refuse; none of them may pick one of the two
  // credentials.
  for (auto err : {key_store::get("twice").error(), key_store::set("twice", "x").error(),
                   key_store::remove("twice").error()}) {
    EXPECT_EQ(err.kind, KeyStoreError::Kind::Ambiguous);
    const auto text = key_store::message(err);
    EXPECT_EQ(text, "Entry is matched by 2 credentials: one.label, two.label");
    // Both secrets contain "secret-" and neither label does, so one search covers both.
    EXPECT_EQ(text.find("secret-"), std::string::npos);
  }

  store->set_failure(store_error(SecretStoreError::Kind::NoAccess, "org.freedesktop.DBus.Error.ServiceUnknown"));
  auto r = key_store::get("any");
  ASSERT_FALSE(r);
  EXPECT_EQ(key_store::message(r.error()),
            "Couldn't access platform secure storage: org.freedesktop.DBus.Error.ServiceUnknown");
  store->set_failure(store_error(SecretStoreError::Kind::Failure, "refused"));
  auto w = key_store::set("any", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(key_store::message(w.error()), "Platform secure storage failure: refused");
  EXPECT_EQ(key_store::code(w.error()), "key_store_error");
}

TEST_F(KeyStore, SteamKeyCacheKeepsTheFirstSuccessfulRead) {
  // A missing entry is cached as absent: a key stored later behind the
  // cache's back is not seen.
  auto first = key_store::steam_api_key();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  store->add_item(key_store::SERVICE, key_store::STEAM_API_KEY, "l", "KEY1");
  auto second = key_store::steam_api_key();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  // Only the first call read the store; the second was answered from the cached absence.
  EXPECT_EQ(store->lookups(), 1u);

  // Setting the cache replaces the value without reading the store.
  key_store::set_cached_steam_api_key("KEY2");
  auto third = key_store::steam_api_key();
  ASSERT_TRUE(third && third->has_value());
  EXPECT_TRUE(**third == "KEY2");
  // Caching no value is not the same as clearing the cache: the next call answers "none" and does
  // not go back to the store, which still holds KEY1.
  key_store::set_cached_steam_api_key(std::nullopt);
  auto fourth = key_store::steam_api_key();
  ASSERT_TRUE(fourth);
  EXPECT_FALSE(fourth->has_value());  // the entry still exists, the cache says none
  EXPECT_EQ(store->lookups(), 1u);
}

TEST_F(KeyStore, FailedReadOfTheSteamKeyIsNotCached) {
  ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "KEY"));
  store->set_failure(store_error(SecretStoreError::Kind::NoAccess, "locked"));
  auto failed = key_store::steam_api_key();
  ASSERT_FALSE(failed);
  EXPECT_EQ(key_store::code(failed.error()), "key_store_error");

  store->set_failure(std::nullopt);
  auto ok = key_store::steam_api_key();
  ASSERT_TRUE(ok && ok->has_value());
  EXPECT_TRUE(**ok == "KEY");
  // The failed read counts as one lookup and the retry as the second. The call below must come
  // from the cache and leave the count at 2.
  EXPECT_EQ(store->lookups(), 2u);
  (void)key_store::steam_api_key();
  EXPECT_EQ(store->lookups(), 2u);
}

// The order is forced: the loader stops inside its store lookup, the setter caches NEW, then the
// loader is released with OLD. The late result must not overwrite the newer cached value.
TEST_F(KeyStore, ConcurrentSetWinsOverALoadInProgress) {
  ASSERT_TRUE(key_store::set(key_store::STEAM_API_KEY, "OLD"));
  std::mutex m;
  std::condition_variable cv;
  bool in_lookup = false, go = false;
  // The hook runs on the loader's thread during the lookup. It reports that the lookup has begun,
  // then blocks until go is set. It refers to locals of this test, so it is removed further down.
  store->set_on_lookup([&] {
    std::unique_lock l(m);
    in_lookup = true;
    cv.notify_all();
    cv.wait(l, [&] { return go; });
  });

  auto loader = std::async(std::launch::async, [] { return key_store::steam_api_key(); });
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return in_lookup; }));
  }
  // The store is being read right now; the cache lock must be free.
  auto setter = std::async(std::launch::async, [] { key_store::set_cached_steam_api_key("NEW"); });
  // The outcome is only stored here. Asserting now could leave the test while the loader still
  // waits for go, and the destructor of a std::async future blocks until its thread ends, so the
  // test would hang.
  const bool set_done = setter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  {
    // Changing go under the mutex keeps the loader from missing the wake-up between testing the
    // condition and going to sleep.
    std::lock_guard l(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(set_done) << "the cache lock was held across the credential-store read";

  auto loaded = loader.get();
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_TRUE(**loaded == "OLD");  // the read's own answer
  store->set_on_lookup(nullptr);
  auto now = key_store::steam_api_key();
  ASSERT_TRUE(now && now->has_value());
  EXPECT_TRUE(**now == "NEW");  // but the concurrent set stays in the cache
  // The final read was served from the cache; the loader's lookup is the only one.
  EXPECT_EQ(store->lookups(), 1u);
}

// The application's store without a Secret Service: an error, never a
// fallback. Each test runs in its own process under ctest, and nothing else
// in this binary talks to D-Bus, so the bus address set here is the one used.
TEST(KeyStoreWithoutSecretService, AnswersKeyStoreError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmarsh-test-bus", 1);
  ::unsetenv("DISPLAY");
  // This test does not use the fixture, so it selects the system store itself. The cache is
  // cleared as well, or the last check could be answered without contacting the store.
  key_store::set_backend_for_tests(nullptr);
  key_store::reset_cache_for_tests();

  auto got = key_store::get(key_store::GOVEE_API_KEY);
  ASSERT_FALSE(got);
  EXPECT_EQ(key_store::code(got.error()), "key_store_error");
  // Either kind is accepted, since both report an unusable store under the same code; an absent
  // entry would not do.
  EXPECT_TRUE(got.error().kind == KeyStoreError::Kind::NoStorageAccess ||
              got.error().kind == KeyStoreError::Kind::PlatformFailure)
      << key_store::message(got.error());
  EXPECT_FALSE(key_store::set(key_store::GOVEE_API_KEY, "k"));
  EXPECT_FALSE(key_store::remove(key_store::GOVEE_API_KEY));
  EXPECT_FALSE(key_store::steam_api_key());
}
