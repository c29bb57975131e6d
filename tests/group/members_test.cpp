/*
 * Checks the stored group member list: each database test makes its own DbFixture, puts rows in as
 * raw SQL, reads them back through load_members and drops them through remove_member. The last
 * test needs no database and fixes the JSON text of one member.
 */
#include <gtest/gtest.h>

#include "support/db_fixture.hpp"
#include "group/members.hpp"

using namespace qm;
using qm::test::DbFixture;

TEST(GroupMembers, OrderedByNameIgnoringCase) {
  DbFixture f;
  auto empty = group::load_members(*f.db);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Inserted as carol, Bob, alice. Insertion order, id order and plain byte order, where 'B' sorts
  // below 'a', would each differ from the expected alice, Bob, carol.
  f.exec("INSERT INTO group_member VALUES ('3', 'carol', 'c', 30), ('1', 'Bob', 'b', 10), ('2', 'alice', 'a', 20)");
  auto members = group::load_members(*f.db);
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0], (group::GroupMember{"2", "alice", "a", 20}));
  EXPECT_EQ((*members)[1].persona_name, "Bob");
  EXPECT_EQ((*members)[2].persona_name, "carol");
}

TEST(GroupMembers, RemoveDeletesOnlyThatIdAndMissingIsFine) {
  DbFixture f;
  f.exec("INSERT INTO group_member VALUES ('1', 'a', 'x', 1), ('2', 'b', 'y', 2)");
  ASSERT_TRUE(group::remove_member(*f.db, "3").has_value());
  EXPECT_EQ(group::load_members(*f.db)->size(), 2u);
  // The id is bound, never part of the statement.
  ASSERT_TRUE(group::remove_member(*f.db, "1' OR '1'='1").has_value());
  EXPECT_EQ(group::load_members(*f.db)->size(), 2u);
  ASSERT_TRUE(group::remove_member(*f.db, "1").has_value());
  auto left = group::load_members(*f.db);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].steam_id, "2");
}

TEST(GroupMembers, JsonKeysInOrder) {
  Json out;
  group::write_member_json({"76561198000000001", "Ann \"A\"", "https://x", 1700000000}, out);
  EXPECT_EQ(dump_json(out),
            R"({"steam_id":"76561198000000001","persona_name":"Ann \"A\"","avatar_url":"https://x","added_at":1700000000})");
}
