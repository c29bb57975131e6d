/*
 * Checks the decoding of HTML entities, the about details of a store item, and the list of store
 * tags with its copy in the settings table. The about and tag tests talk to a FakeStore, so the
 * replies are set up before the call under test. A tag request looks at the stored copy first: a
 * young one with tags is served without asking the store. Otherwise the store is asked, and an
 * answer with tags replaces the copy. If the fetch fails or brings no tags, a readable copy is
 * served whatever its age.
 */
#include <gtest/gtest.h>

#include "metadata/about.hpp"
#include "metadata/fake_store.hpp"
#include "metadata/tags.hpp"
#include "settings/settings.hpp"
#include "support/db_fixture.hpp"

using namespace qm;
using metadata::StoreTag;

namespace {

TEST(HtmlEntities, Cases) {
  // Numbers that are no valid code point, such as the surrogate D800 (55296) or 110000, stay as
  // written. A plus sign is accepted before decimal digits but not before hex ones. The length
  // limit counts the # and the x. The expected text for nbsp is split in two because b is a hex
  // digit and would otherwise join the \xA0 escape.
  const std::pair<std::string, std::string> cases[] = {
      {"Tom &amp; Jerry&#39;s &lt;b&gt;", "Tom & Jerry's <b>"},
      {"&quot;q&quot; &apos;a&apos;", "\"q\" 'a'"},
      {"a&nbsp;b", "a\xC2\xA0" "b"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#X1f600;", "\xF0\x9F\x98\x80"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&#xD800;"},
      {"&#55296;", "&#55296;"},
      {"&#x110000;", "&#x110000;"},
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&bogus;", "&bogus;"},
      {"AT&T", "AT&T"},
      {"a & b &amp; c", "a & b & c"},
      {"&&amp;", "&&"},
      {"&amp&lt;", "&amp<"},  // the first body holds "&", so it is no reference; the second one is
      {"&#x;", "&#x;"},
      {"&#x+41;", "&#x+41;"},
      {"&#+65;", "A"},
      {"&#65;", "A"},
      {"&#;", "&#;"},
      {"&#+;", "&#+;"},
      {"&#x001F600;", "\xF0\x9F\x98\x80"},   // body of 9 characters
      {"&#x0001F600;", "&#x0001F600;"},      // 10 characters: left alone
      {"&#0000000065;", "&#0000000065;"},
      {"&lt", "&lt"},
      {"", ""},
      {"no refs", "no refs"},
      {"&amp;lt;", "&lt;"},  // one pass only
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(metadata::decode_html_entities(in), want) << in;
}

class About : public ::testing::Test {
 protected:
  test::FakeStore store;
};

// Only the description is trimmed: the developer " C " keeps its spaces. The request is compared
// as text, so its key order and fixed context are checked as well.
TEST_F(About, DescriptionTrimmedAndDecodedNamesDecoded) {
  store.item(440, R"("basic_info":{"short_description":"  Fight &amp; win\n ","developers":[{"name":"A &amp; B"},{"name":" C "}],)"
                  R"("publishers":[{"name":"P&#39;s"}]})");
  auto r = metadata::store_about(440);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(dump_json(*r), R"({"description":"Fight & win","developers":["A & B"," C "],"publishers":["P's"]})");
  const auto in = store.raw_inputs().at(0);
  EXPECT_EQ(in, R"({"ids":[{"appid":440}],"context":{"language":"english","country_code":"US","steam_realm":1},)"
                R"("data_request":{"include_basic_info":true}})");
}

// A description of nothing but white space becomes null, just like a missing one. App 3 is unknown
// to the store and gives null for the whole value, which keeps it apart from a known item without
// details.
TEST_F(About, MissingPartsAndUnknownApp) {
  store.item(1, R"("basic_info":{"short_description":" \t "})");
  store.item(2);
  EXPECT_EQ(dump_json(metadata::store_about(1).value()), R"({"description":null,"developers":[],"publishers":[]})");
  EXPECT_EQ(dump_json(metadata::store_about(2).value()), R"({"description":null,"developers":[],"publishers":[]})");
  EXPECT_EQ(metadata::store_about(3).value(), Json(nullptr));
}

TEST_F(About, StoreFailureIsItsCode) {
  store.fail(1);
  auto r = metadata::store_about(1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(metadata::error_code(r.error()), "steam_error");
  // The developer entry lacks its name key, so a reply of the wrong shape counts as network_error,
  // where a failing store gives steam_error.
  store.raw_reply(2, R"({"response":{"store_items":[{"appid":2,"basic_info":{"developers":[{"nam":"x"}]}}]}})");
  EXPECT_EQ(metadata::error_code(metadata::store_about(2).error()), "network_error");
}

constexpr const char* TAGS = "/IStoreService/GetTagList/v1/";

class Tags : public ::testing::Test {
 protected:
  // The clock is passed as a function that reads now at call time, so a test ages the copy just by
  // changing now.
  auto get() { return metadata::store_tags(*f.db, [this] { return now; }); }
  // An empty result means that no copy is stored; value() keeps a failed read from passing for
  // that.
  std::optional<std::string> stored() { return settings::read(*f.db, "store_tag_names").value(); }
  // Reads the column directly, since settings::read gives only the value. The statement is
  // declared after the lock and so is gone before the lock is released.
  std::int64_t updated_at() {
    auto c = f.db->lock();
    auto st = (*c)->prepare("SELECT updated_at FROM settings WHERE key = 'store_tag_names'");
    EXPECT_TRUE(st->step().value_or(false));
    return st->col_i64(0).value();
  }
  // A later call replaces the earlier reply, which the tests use to change the store's answer
  // midway.
  void serve(const std::string& body, int status = 200) { store.server.route("GET", TAGS, test::Reply::json(body, status)); }
  std::size_t asked() { return store.server.request_count(); }

  test::FakeStore store;
  test::DbFixture f;
  std::int64_t now = 1'700'000'000;
  const std::vector<StoreTag> fps{{19, "Action"}, {1663, "FPS"}};
  const std::string fps_reply = R"({"response":{"tags":[{"tagid":19,"name":"Action"},{"tagid":1663,"name":"FPS"}]}})";
};

TEST_F(Tags, FetchStoresCopyAndServesItForAWeek) {
  serve(fps_reply);
  EXPECT_EQ(get().value(), fps);
  EXPECT_EQ(store.server.requests()[0].raw_query, "language=english");
  EXPECT_EQ(stored(), R"({"fetched_at":1700000000,"tags":[{"tagid":19,"name":"Action"},{"tagid":1663,"name":"FPS"}]})");
  EXPECT_EQ(updated_at(), now);
  serve(R"({"response":{"tags":[{"tagid":1,"name":"New"}]}})");
  // A week is 604800 seconds. One second short of it the copy is still served; at exactly 604800
  // the store is asked again. Serving the copy does not renew its age.
  now += 604799;
  EXPECT_EQ(get().value(), fps);
  EXPECT_EQ(asked(), 1u);
  now += 1;
  EXPECT_EQ(get().value(), (std::vector<StoreTag>{{1, "New"}}));
  EXPECT_EQ(asked(), 2u);
  EXPECT_EQ(updated_at(), now);
  EXPECT_EQ(metadata::parse_cached_tag_names(*stored())->fetched_at, now);
}

TEST_F(Tags, FutureCopyCountsAsYoung) {
  ASSERT_TRUE(settings::put(*f.db, "store_tag_names", R"({"fetched_at":9223372036854775807,"tags":[{"tagid":1,"name":"a"}]})", 1));
  serve(fps_reply);
  EXPECT_EQ(get().value(), (std::vector<StoreTag>{{1, "a"}}));
  // Subtracting this smallest 64-bit value from now would overflow a signed 64-bit number, yet the
  // copy has to count as old.
  ASSERT_TRUE(settings::put(*f.db, "store_tag_names", R"({"fetched_at":-9223372036854775808,"tags":[{"tagid":1,"name":"a"}]})", 1));
  EXPECT_EQ(get().value(), fps);  // very old: fetched again
}

// The copy's age is 0 here, so only its emptiness causes the request. When that fails, the empty
// list is still served in place of the error.
TEST_F(Tags, EmptyStoredListIsNeverYoungButServedWhenFetchFails) {
  ASSERT_TRUE(settings::put(*f.db, "store_tag_names", R"({"fetched_at":1700000000,"tags":[]})", 1));
  serve("{}", 500);
  auto r = get();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(asked(), 1u);
}

// The copy is also read in array form, as the fetch time followed by the tags. Its time of 5 makes
// it old, and the final check shows that the text is not rewritten.
TEST_F(Tags, OldCopyServedWhileStoreFails) {
  ASSERT_TRUE(settings::put(*f.db, "store_tag_names", R"([5, [{"tagid":2,"name":"b"}]])", 1));
  serve("{}", 403);
  EXPECT_EQ(get().value(), (std::vector<StoreTag>{{2, "b"}}));
  // Success with an empty list also keeps the stored copy.
  serve(R"({"response":{}})");
  EXPECT_EQ(get().value(), (std::vector<StoreTag>{{2, "b"}}));
  EXPECT_EQ(stored(), R"([5, [{"tagid":2,"name":"b"}]])");
}

TEST_F(Tags, CorruptCopyCountsAsAbsent) {
  // A repeated key, text after the value, and arrays without exactly two elements all make the
  // copy unreadable.
  const char* corrupt[] = {
      "not json", R"({"fetched_at":1})", R"({"tags":[]})", R"({"fetched_at":"1","tags":[]})",
      R"({"fetched_at":1,"tags":[{"tagid":1}]})", R"({"fetched_at":1,"fetched_at":2,"tags":[]})",
      R"({"fetched_at":1,"tags":[]} x)", R"([1])", R"([1, [], 3])",
  };
  for (const char* text : corrupt) {
    EXPECT_FALSE(metadata::parse_cached_tag_names(text)) << text;
    ASSERT_TRUE(settings::put(*f.db, "store_tag_names", text, 1));
    serve("{}", 403);
    auto r = get();
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(metadata::error_code(r.error()), "steam_error") << text;
    EXPECT_EQ(stored(), text);  // neither reported nor removed
  }
  // White space around the value is fine, and an empty list is a readable copy.
  EXPECT_EQ(metadata::parse_cached_tag_names(R"( {"fetched_at":1,"tags":[]} )"), (metadata::CachedTagNames{1, {}}));
}

TEST_F(Tags, NothingStoredFailuresAndEmptyAnswers) {
  serve(R"({"response":{"tags":[{"tagid":1}]}})");
  EXPECT_EQ(metadata::error_code(get().error()), "network_error");
  serve(R"({"nope":{}})");
  EXPECT_EQ(metadata::error_code(get().error()), "network_error");
  serve(R"({"response":{}})");
  auto r = get();
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->empty());
  // An empty answer is returned but not stored.
  EXPECT_FALSE(stored());  // the next call asks again
}

TEST_F(Tags, DatabaseFailureBeforeAnyFetch) {
  serve(fps_reply);
  // The exception leaves while the lock is held, and the next use of the database then reports an
  // error. The catch only ends the throw.
  try {
    auto guard = f.db->lock();
    throw 1;
  } catch (int) {
  }
  auto r = get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(metadata::error_code(r.error()), "db_error");
  // A good reply is ready, so zero requests show that the stored copy is read first and that its
  // failure ends the call.
  EXPECT_EQ(asked(), 0u);
}

}  // namespace
