/*
 * Runs friend_remove and group_members_list on the bare application fixture, with no fake Steam,
 * sign-in or key set up. Rows are inserted by SQL, and the tests compare replies and the error
 * log.
 */
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;

TEST(GroupCommands, DatabaseFailuresAreRecordedUnderGroup) {
  for (const auto& [command, args] : {std::pair{"friend_remove", Json{{"steamId", "1"}}},
                                      std::pair{"group_members_list", Json::object()}}) {
    // A new application for each command: the table is gone after one pass, and the log must hold
    // exactly one record.
    AppFixture f;
    f.exec("DROP TABLE group_member");
    EXPECT_EQ(f.call(command, args), rejected("db_error")) << command;
    EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@group"}) << command;
  }
}

TEST(FriendRemove, RemovesTheMemberAndAnUnknownIdIsNoError) {
  AppFixture f;
  f.exec("INSERT INTO group_member VALUES ('1', 'bob', 'b', 10), ('2', 'Alice', 'a', 20), ('3', 'carol', 'c', 30)");
  EXPECT_EQ(f.call("friend_remove", Json{{"steamId", "999"}}), ok(nullptr));
  EXPECT_EQ(f.call("group_members_list").value.size(), 3u);
  EXPECT_EQ(f.call("friend_remove", Json{{"steamId", "1"}}), ok(nullptr));
  // A missing or mistyped argument is refused with a message naming the key, removes nobody and,
  // as the check at the end shows, leaves no record in the error log.
  EXPECT_EQ(f.call("friend_remove", Json::object()), rejected("command friend_remove missing required key steamId"));
  EXPECT_EQ(f.call("friend_remove", Json{{"steamId", 1}}),
            rejected("invalid args `steamId` for command `friend_remove`: invalid type: integer `1`, expected a string"));
  auto list = f.call("group_members_list");
  ASSERT_TRUE(list.ok);
  // Comparing the text also pins the order of the keys.
  EXPECT_EQ(dump_json(list.value),
            R"([{"steam_id":"2","persona_name":"Alice","avatar_url":"a","added_at":20},)"
            R"({"steam_id":"3","persona_name":"carol","avatar_url":"c","added_at":30}])");
  EXPECT_TRUE(f.records().empty());
}

TEST(GroupMembersList, EmptyGroupIsAnEmptyArray) {
  AppFixture f;
  auto a = f.call("group_members_list");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(dump_json(a.value), "[]");
}
