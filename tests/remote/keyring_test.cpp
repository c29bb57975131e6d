// The remote server's identity in the real Secret Service (libsecret and
// gnome-keyring-daemon inside scripts/session.sh keyring): it fits the
// store's limits and reads back the same from one start to the next.
#include <gtest/gtest.h>

#include <cstdlib>

#include "key_store/key_store.hpp"
#include "remote/identity.hpp"

using namespace qm;

extern "C" const char* __lsan_default_suppressions() { return "leak:g_async_initable_new_valist_async\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

TEST(RemoteIdentityKeyring, MadeOnceAndReadBackFromTheSecretService) {
  if (std::getenv("QM_SESSION_KIND") == nullptr) GTEST_SKIP() << "needs scripts/session.sh keyring";
  key_store::set_backend_for_tests(nullptr);
  ASSERT_TRUE(key_store::remove(key_store::REMOTE_TLS));
  auto first = remote::load_or_create_identity();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto stored = key_store::get(key_store::REMOTE_TLS);
  ASSERT_TRUE(stored && stored->has_value());
  EXPECT_TRUE(remote::parse_stored(**stored).has_value());
  auto again = remote::load_or_create_identity();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->host_id, first->host_id);
  EXPECT_EQ(again->fingerprint, first->fingerprint);
  ASSERT_TRUE(key_store::remove(key_store::REMOTE_TLS));
}

}  // namespace
