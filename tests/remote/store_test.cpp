// The paired-device store on a real database, and the remote commands that
// need no running server.
#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "platform/net.hpp"
#include "remote/commands.hpp"
#include "remote/service.hpp"
#include "remote/store.hpp"
#include "settings/settings.hpp"
#include "remote_app.hpp"

using namespace qm;
using remote::RemoteDevice;

namespace {

using test::RemoteApp;

// Name and platform are fixed, so the list and JSON expectations below can spell them out. Leaving
// out `seen` gives a device that has never been seen, which the page reads as a null `lastSeenAt`.
RemoteDevice device(std::string id, std::int64_t paired_at, std::optional<std::int64_t> seen = std::nullopt) {
  return {std::move(id), "Pixel", "android", paired_at, seen};
}

TEST(DeviceStore, InsertsListsInPairingOrderAndDeletes) {
  RemoteApp a;
  // Rows go in with pairing times 200, 100, 300, so a list that merely kept insertion order would
  // fail the comparison below.
  ASSERT_TRUE(db::insert_remote_device(*a.db, device("b", 200), "hash-b"));
  ASSERT_TRUE(db::insert_remote_device(*a.db, device("a", 100, 150), "hash-a"));
  ASSERT_TRUE(db::insert_remote_device(*a.db, {"t", "Living room TV", "roku", 300, std::nullopt}, "hash-t"));

  // The primary key and the unique hash refuse a second row, with SQLite's text.
  auto again = db::insert_remote_device(*a.db, device("a", 400), "hash-new");
  ASSERT_FALSE(again.has_value());
  // Both refusals share their wording up to the column. The extended result code tells them apart:
  // 1555 is a primary key conflict, 2067 a conflict on another unique column.
  EXPECT_EQ(again.error().text(), "sqlite: UNIQUE constraint failed: remote_devices.id (code 1555)");
  // The id "c" is new, so only the hash already held by "a" can cause this refusal.
  EXPECT_EQ(db::insert_remote_device(*a.db, device("c", 400), "hash-a").error().text(),
            "sqlite: UNIQUE constraint failed: remote_devices.token_hash (code 2067)");

  auto list = db::list_remote_devices(*a.db);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(*list, (std::vector<RemoteDevice>{device("a", 100, 150), device("b", 200),
                                              {"t", "Living room TV", "roku", 300, std::nullopt}}));
  ASSERT_TRUE(db::delete_remote_device(*a.db, "b"));
  // Deleting an id without a row counts as success. Three rows less "b" leaves the two counted
  // next.
  ASSERT_TRUE(db::delete_remote_device(*a.db, "never-there"));
  EXPECT_EQ(db::list_remote_devices(*a.db)->size(), 2u);

  // A row that breaks the column rules fails the whole list.
  a.exec("INSERT INTO remote_devices (id, name, platform, token_hash, paired_at) VALUES ('x', 'n', 'ios', 'h', 'soon')");
  // Text sits where `paired_at` needs a number. The two good rows are not returned as a partial
  // list.
  EXPECT_EQ(db::list_remote_devices(*a.db).error(), "db_error");
}

TEST(DeviceStore, PairStoreFindsByHashTouchesAndReadsFailuresAsUnpaired) {
  RemoteApp a;
  remote::host::AppPairStore store(a.app);
  ASSERT_TRUE(store.save_device(device("d1", 100), "h1"));
  EXPECT_EQ(store.save_device(device("d1", 100), "h2").error(), "sqlite: UNIQUE constraint failed: remote_devices.id (code 1555)");
  EXPECT_EQ(store.find_device_by_token_hash("h1"), std::optional<std::string>("d1"));
  // "h2" came with the refused save, so it must not have replaced "h1" or been stored beside it.
  EXPECT_EQ(store.find_device_by_token_hash("h2"), std::nullopt);

  // The clock counts whole seconds, so a touch within the same second gives an equal value; hence
  // the check below is "not earlier" rather than "later".
  const auto before = clock::unix_now_secs();
  store.touch_device("d1");
  store.touch_device("removed-long-ago");
  const auto seen = db::list_remote_devices(*a.db)->front().last_seen_at;
  ASSERT_TRUE(seen.has_value());
  EXPECT_GE(*seen, before);

  // From here on database calls fail, so this comes after all checks that need a working one. "h1"
  // is still stored, yet its lookup gives the same answer as an unknown token.
  a.poison_db();
  EXPECT_EQ(store.find_device_by_token_hash("h1"), std::nullopt);
  EXPECT_EQ(store.save_device(device("d2", 1), "h3").error(), "db lock poisoned");
  store.touch_device("d1");  // dropped silently
}

TEST(DeviceCommands, ListAndRemoveAnswerAsThePageReadsThem) {
  RemoteApp a;
  ASSERT_TRUE(db::insert_remote_device(*a.db, device("p1", 100, 160), "h1"));
  ASSERT_TRUE(db::insert_remote_device(*a.db, device("p2", 120), "h2"));
  EXPECT_EQ(a.call("remote_devices_list"),
            test::ok(Json::parse(R"([{"id":"p1","name":"Pixel","platform":"android","pairedAt":100,"lastSeenAt":160},)"
                                 R"({"id":"p2","name":"Pixel","platform":"android","pairedAt":120,"lastSeenAt":null}])")));

  // Removal reaches every listening session, also for an id that names no row.
  auto s1 = a.remote().subscribe_events();
  auto s2 = a.remote().subscribe_events();
  EXPECT_EQ(a.call("remote_device_remove", {{"id", "p1"}}), test::ok(nullptr));
  EXPECT_EQ(a.call("remote_device_remove", {{"id", "nobody"}}), test::ok(nullptr));
  for (auto* s : {&s1, &s2}) {
    EXPECT_EQ(std::get<std::string>(s->try_recv()), "p1");
    EXPECT_EQ(std::get<std::string>(s->try_recv()), "nobody");
  }
  EXPECT_EQ(db::list_remote_devices(*a.db)->size(), 1u);
  // Only the failure is checked, not its wording.
  EXPECT_EQ(a.call("remote_device_remove", Json::object()).ok, false);  // "id" is required

  a.poison_db();
  EXPECT_EQ(a.call("remote_devices_list"), test::rejected("db_error"));
  EXPECT_EQ(a.call("remote_device_remove", {{"id", "p2"}}), test::rejected("db_error"));
  // The loop above drained `s1`, so an empty channel shows that neither the call without an id nor
  // the failed delete of "p2" was announced.
  EXPECT_TRUE(std::holds_alternative<channel::BroadcastEmpty>(s1.try_recv()));  // nothing broadcast
  EXPECT_TRUE(a.records().empty());  // these commands log nothing
}

TEST(RemoteCommands, WithoutAServerStatusPairingAndDisableAnswerPlainly) {
  RemoteApp a;
  using boost::asio::ip::make_address;
  // Fixed interfaces keep the expected addresses independent of the machine. Loopback is given
  // too, to show that the status leaves it out.
  platform::set_interface_source_for_tests([] {
    return std::optional<std::vector<platform::InterfaceAddress>>(
        {{"eth0", 2, false, make_address("192.168.1.20")}, {"lo", 1, true, make_address("127.0.0.1")}});
  });
  EXPECT_EQ(a.call("remote_status"),
            test::ok(Json::parse(
                R"({"enabled":false,"running":false,"port":null,"addresses":["192.168.1.20"],"connected":0,"error":null})")));
  ASSERT_TRUE(settings::put(*a.db, "remote_enabled", "1", 1));
  // The bytes are a UTF-8 en dash. The literal is split after them because a hex escape takes in
  // every hex digit that follows, and would swallow "47639".
  remote::set_error(a.remote(), std::string("ports 47630\xE2\x80\x93" "47639 are all in use: Address already in use"));
  EXPECT_EQ(a.call("remote_status").value["enabled"], true);
  EXPECT_EQ(a.call("remote_status").value["error"], "ports 47630\xE2\x80\x93" "47639 are all in use: Address already in use");
  // Of the values tried, "1" reads as enabled and "yes" as off, so a stored value that is merely
  // non-empty does not switch the remote on.
  ASSERT_TRUE(settings::put(*a.db, "remote_enabled", "yes", 2));
  EXPECT_EQ(a.call("remote_status").value["enabled"], false);

  EXPECT_EQ(a.call("remote_pair_start"), test::rejected("remote_off"));
  EXPECT_EQ(a.call("remote_pair_cancel"), test::ok(nullptr));

  // Disabling with nothing running still clears the offer and the last error.
  **a.remote().pending->lock() = remote::pairing::new_offer(remote::MonotonicClock::now());
  // The offer was put in place directly because `remote_pair_start` is refused while no server
  // runs.
  EXPECT_EQ(a.call("remote_set_enabled", {{"enabled", false}}), test::ok(nullptr));
  EXPECT_FALSE((*a.remote().pending->lock())->has_value());
  EXPECT_EQ(a.call("remote_status").value["error"], nullptr);
  // The wish is saved even though there was nothing to stop: "0" replaces the "yes" from above.
  EXPECT_EQ(settings::read(*a.db, "remote_enabled")->value(), "0");

  // A poisoned database: the wish cannot be written, and the status reads "off".
  a.poison_db();
  EXPECT_EQ(a.call("remote_set_enabled", {{"enabled", true}}), test::rejected("db_error"));
  // Unlike the write, the status is not rejected when the setting cannot be read.
  EXPECT_EQ(a.call("remote_status").value["enabled"], false);
  // The interface source is shared by the whole process, so the fake list is taken out before
  // other tests run.
  platform::set_interface_source_for_tests({});
}

}  // namespace
