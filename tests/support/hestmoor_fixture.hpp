#pragma once
// The maker's service on loopback (FakeHestmoor), an in-memory credential
// store, a real database and a recording shell behind an application handle.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/handle.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "platform/secret_service.hpp"
#include "support/db_fixture.hpp"
#include "support/fake_hestmoor.hpp"
#include "support/fake_shell.hpp"

namespace qm::test {

class HestmoorFixture : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "STEAMKEY0123456789";

  void SetUp() override {
    auto e = endpoints::current();
    e.hestmoor_api = api.base_url();
    endpoints::set(e);
    secrets = std::make_shared<platform::MemorySecretBackend>();
    key_store::set_backend_for_tests(secrets);
    key_store::reset_cache_for_tests();
    api.accept_key(kKey);
    app.manage(fixture.db);
  }
  void TearDown() override {
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
    endpoints::reset();
  }

  void store_key() { key_store::set_cached_steam_api_key(std::string(kKey)); }

  // The stored secret of an entry, read past every cache.
  std::optional<std::string> secret(std::string_view entry) {
    auto items = secrets->items(key_store::SERVICE, entry);
    if (items.empty()) return std::nullopt;
    return std::string(items.back().secret.view());
  }

  // Events recorded so far, waiting up to `timeout` for at least `count`.
  std::vector<FakeShell::Event> wait_events(std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (shell.events().size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return shell.events();
  }

  FakeHestmoor api;
  std::shared_ptr<platform::MemorySecretBackend> secrets;
  DbFixture fixture;
  FakeShell shell;
  AppHandle app{shell};
};

}  // namespace qm::test
