#pragma once
// A Steam stand-in on loopback, an in-memory credential store, a real
// database and a recording shell.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/handle.hpp"
#include "core/endpoints.hpp"
#include "db/db.hpp"
#include "key_store/key_store.hpp"
#include "platform/secret_service.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace qm::test {

class AuthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints::Endpoints e;
    e.steam_api = steam.base_url();
    e.steam_community = steam.base_url();
    endpoints::set(e);
    secrets = std::make_shared<platform::MemorySecretBackend>();
    key_store::set_backend_for_tests(secrets);
    key_store::reset_cache_for_tests();
    auto conn = db::open(dir.path());
    ASSERT_TRUE(conn) << conn.error().text();
    database = std::make_shared<db::Db>(std::move(*conn));
    app.manage(database);
  }
  void TearDown() override {
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
    endpoints::reset();
  }

  // The stored "steam-api-key" secret, read past the cache.
  std::optional<std::string> stored_key() {
    auto items = secrets->items(key_store::SERVICE, key_store::STEAM_API_KEY);
    if (items.empty()) return std::nullopt;
    return std::string(items.back().secret.view());
  }

  // The events recorded so far, waiting up to `timeout` for at least `count`.
  std::vector<FakeShell::Event> wait_events(std::size_t count,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    eventually([&] { return shell.events().size() >= count; }, timeout);
    return shell.events();
  }

  HttpServer steam;
  TempDir dir;
  std::shared_ptr<platform::MemorySecretBackend> secrets;
  std::shared_ptr<db::Db> database;
  FakeShell shell;
  AppHandle app{shell};
};

}  // namespace qm::test
