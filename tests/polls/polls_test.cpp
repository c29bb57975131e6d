// The poll commands and the store search against the maker's service and the
// store on loopback, with a real database and Steam installation.
#include <gtest/gtest.h>

#include "polls/polls.hpp"
#include "polls_fixture.hpp"

namespace qm {
namespace {

using test::Reply;

class PollCommands : public test::PollsFixture {
 protected:
  // Puts the poll straight into the fake service, so no create request shows up among the recorded
  // ones.
  std::string new_poll() { return api.add_poll(Json{{"title", "Friday"}, {"creatorSteamId", kMe}}); }
  // Results are compared as text, so the order of keys counts too. An error gets a prefix that no
  // JSON answer starts with.
  std::string dumped(const commands::Outcome& r) { return r ? dump_json(*r) : "error:" + r.error(); }
};

TEST_F(PollCommands, ReportSendsOwnedAndInstalledInInputOrderWithRepeats) {
  // Game 20 is cached for another Steam id, so it must not count as owned by the signed-in user.
  fixture.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, fetched_at) VALUES "
                "('76561198000000001', 10, 'Ten', 0, 1), ('76561198000000001', 30, 'Thirty', 0, 1),"
                "('76561198000000002', 20, 'Someone else', 0, 1)");
  steam.libraries({{steam.root, {10, 20, 30}}});
  // 1026 is 1024 + 2 and lacks the 4 that the other two manifests have, so game 10 does not count
  // as installed although the library lists it.
  test::SteamTree::manifest(steam.root, 10, "\t\"name\"\t\t\"Ten\"\n\t\"StateFlags\"\t\t\"1026\"\n");
  test::SteamTree::manifest(steam.root, 20, "\t\"name\"\t\t\"Twenty\"\n\t\"StateFlags\"\t\t\"4\"\n");
  test::SteamTree::manifest(steam.root, 30, "\t\"name\"\t\t\"Thirty\"\n\t\"StateFlags\"\t\t\"4\"\n");
  const auto id = new_poll();

  ASSERT_TRUE(run("poll_report", {{"pollId", id}, {"appIds", {10, 20, 30}}}));
  auto sent = api.requests("PUT", "/quillmarsh/polls/" + id + "/report");
  ASSERT_EQ(sent.size(), 1u);
  // From the input 10, 20, 30, the cache keeps 10 and 30 as owned, and the manifests keep 20 and
  // 30 as installed.
  EXPECT_EQ(sent[0].body,
            R"({"installed":[20,30],"me":{"avatarUrl":"https://avatars.example/ann.jpg","name":"Ann"},"owned":[10,30]})");

  // Only 30 installed now; repeats and order of the input are kept.
  test::SteamTree::manifest(steam.root, 20, "\t\"name\"\t\t\"Twenty\"\n\t\"StateFlags\"\t\t\"6\"\n");
  // The library no longer lists 20, while its manifest is still in the folder.
  steam.libraries({{steam.root, {10, 30}}});
  ASSERT_TRUE(run("poll_report", {{"pollId", id}, {"appIds", {30, 10, 20, 30}}}));
  sent = api.requests("PUT", "/quillmarsh/polls/" + id + "/report");
  ASSERT_EQ(sent.size(), 2u);
  // The input 30, 10, 20, 30 is filtered in place: 30 appears twice in both lists, 10 is owned but
  // not installed, and 20 is in neither.
  EXPECT_EQ(sent[1].body,
            R"({"installed":[30,30],"me":{"avatarUrl":"https://avatars.example/ann.jpg","name":"Ann"},"owned":[30,10,30]})");
}

TEST_F(PollCommands, ReportWithoutUserOrCacheSendsEmptyOwnedAndNoMe) {
  // The cached row stays, but without a user there is no Steam id to look it up by, so "owned" is
  // empty. The list is still sent as [], whereas "me" is left out altogether.
  fixture.exec("DELETE FROM user");
  fixture.exec("INSERT INTO game_cache (steam_id, app_id, name, playtime_minutes, fetched_at) VALUES "
                "('76561198000000001', 10, 'Ten', 0, 1)");
  const auto id = new_poll();
  ASSERT_TRUE(run("poll_report", {{"pollId", id}, {"appIds", {10}}}));
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/polls/" + id + "/report").at(0).body, R"({"installed":[],"owned":[]})");
}

TEST_F(PollCommands, WritesCarryMeAndSortedBodiesAndAnswerTheReplySorted) {
  Json input = Json::object();
  input["title"] = "Friday";
  input["sessionAt"] = 1700000100000;
  input["options"] = Json::array({Json{{"name", "Zed"}, {"appId", 5}}});
  input["invitees"] = Json::array({"76561198000000002"});
  // The caller's own "me" must be replaced by the signed-in user's, so a command cannot speak
  // under another name.
  input["me"] = Json{{"name", "someone else"}};
  input["Zeta"] = 1;  // upper case sorts before lower case
  auto created = run("poll_create", {{"input", input}});
  ASSERT_TRUE(created) << created.error();
  auto posts = api.requests("POST", "/quillmarsh/polls");
  ASSERT_EQ(posts.size(), 1u);
  // Keys are sorted at each level, also inside "options", where "appId" now comes before "name".
  // Unknown keys such as "Zeta" are passed on.
  EXPECT_EQ(posts[0].body,
            R"({"Zeta":1,"invitees":["76561198000000002"],"me":{"avatarUrl":"https://avatars.example/ann.jpg","name":"Ann"},)"
            R"("options":[{"appId":5,"name":"Zed"}],"sessionAt":1700000100000,"title":"Friday"})");
  EXPECT_FALSE(posts[0].header("x-client-id"));
  // Poll requests carry the device token and no client id.
  EXPECT_EQ(posts[0].header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(posts[0].header("content-type"), "application/json");
  // The fake answers the record with "pollId" and "status" last; the command
  // answers it in byte order.
  const std::string id = created->at("pollId");
  EXPECT_EQ(dumped(created),
            R"({"Zeta":1,"invitees":["76561198000000002"],"me":{"avatarUrl":"https://avatars.example/ann.jpg","name":"Ann"},)"
            R"("options":[{"appId":5,"name":"Zed"}],"pollId":")" + id +
                R"(","sessionAt":1700000100000,"status":"open","title":"Friday"})");

  // An avatar address with plain http is left out of "me", where the https one was sent. The
  // requests below therefore carry just the name.
  sign_in_user("http://avatars.example/ann.jpg");
  ASSERT_TRUE(run("poll_suggest", {{"pollId", id}, {"appId", 620}, {"name", "Portal 2"}}));
  EXPECT_EQ(api.requests("POST", "/quillmarsh/polls/" + id + "/options").at(0).body,
            R"({"me":{"name":"Ann"},"option":{"appId":620,"name":"Portal 2"}})");

  // Sorting applies to keys, not to lists: 620 stays ahead of 5 as it was given.
  ASSERT_TRUE(run("poll_ballot", {{"pollId", id}, {"appIds", {620, 5}}}));
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/polls/" + id + "/ballot").at(0).body,
            R"({"appIds":[620,5],"me":{"name":"Ann"}})");

  auto got = run("poll_get", {{"pollId", id}});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("myBallot"), Json::array({620, 5}));
  auto closed = run("poll_close", {{"pollId", id}});
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->at("status"), "closed");
  // Closing has nothing to say beyond its path, so it sends neither a body nor a content type.
  const auto close = api.requests("POST", "/quillmarsh/polls/" + id + "/close").at(0);
  EXPECT_EQ(close.body, "");
  EXPECT_EQ(close.header("content-type"), std::nullopt);
  auto list = run("polls_list");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).at("status"), "closed");
  // A closed poll refuses a ballot with its reason.
  EXPECT_EQ(dumped(run("poll_ballot", {{"pollId", id}, {"appIds", {5}}})), "error:closed");
}

TEST_F(PollCommands, MeIsLeftOutWithoutAUserOrName) {
  // The user still has an https avatar, but without a name the whole "me" is dropped, not just the
  // name.
  fixture.exec("UPDATE user SET persona_name = ''");
  const auto id = new_poll();
  ASSERT_TRUE(run("poll_ballot", {{"pollId", id}, {"appIds", Json::array()}}));
  EXPECT_EQ(api.requests("PUT", "/quillmarsh/polls/" + id + "/ballot").at(0).body, R"({"appIds":[]})");
  // An input that is not an object is refused before a request is made.
  EXPECT_EQ(dumped(run("poll_create", {{"input", Json::array()}})), "error:invalid");
  EXPECT_TRUE(api.requests("POST", "/quillmarsh/polls").empty());
}

// Every command with its arguments, given one poll id.
std::vector<std::pair<std::string, Json>> every_command(const std::string& id) {
  // The id is put in unchecked, so the tests can pass malformed ones too. polls_list and
  // poll_create take no id and ignore it.
  return {
      {"polls_list", Json::object()},
      {"poll_get", {{"pollId", id}}},
      {"poll_create", {{"input", Json{{"title", "x"}}}}},
      {"poll_suggest", {{"pollId", id}, {"appId", 1}, {"name", "n"}}},
      {"poll_ballot", {{"pollId", id}, {"appIds", {1}}}},
      {"poll_report", {{"pollId", id}, {"appIds", {1}}}},
      {"poll_close", {{"pollId", id}}},
  };
}

TEST_F(PollCommands, NoDeviceTokenAnswersAccountRequiredUnsentAndUnlogged) {
  ASSERT_TRUE(key_store::remove(key_store::DEVICE_TOKEN));
  // The id is well formed, so the missing token is the one thing left to refuse.
  for (const auto& [name, args] : every_command(std::string(32, 'a')))
    EXPECT_EQ(dumped(run(name, args)), "error:account_required") << name;
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(PollCommands, PollIdsNotOf32HexDigitsAreNotFoundUnsentAndUnlogged) {
  // Besides wrong lengths, there are ids of exactly 32 bytes that fail on one character: a "g", a
  // slash that would change the request's path, and a byte above 0x7F.
  for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g",
                                std::string(""), std::string(30, '0') + "/x", std::string(31, '0') + "\xC3"}) {
    for (const auto& [name, args] : every_command(bad)) {
      // Commands without a poll id have nothing to refuse here.
      if (!args.contains("pollId")) continue;
      EXPECT_EQ(dumped(run(name, args)), "error:not_found") << name << " " << bad;
    }
  }
  EXPECT_TRUE(api.requests().empty());
  EXPECT_TRUE(log_lines().empty());
  // Upper-case digits are a poll id; the fake has no such poll.
  EXPECT_EQ(dumped(run("poll_get", {{"pollId", std::string(32, 'F')}})), "error:not_found");
  // "not_found" is also the answer to a malformed id, so the one recorded request is the proof
  // that this id was sent.
  EXPECT_EQ(api.requests().size(), 1u);
}

TEST_F(PollCommands, StatusTable) {
  const std::string id(32, 'b');
  const std::string path = "/quillmarsh/polls/" + id;
  // `code` is the text expected after "error:", and `logged` says whether the reply must add a
  // line to the error log.
  struct Case {
    Reply reply;
    std::string code;
    bool logged;
  };
  // For a 400, any string in "reason" is the answer, even an unknown or empty one; a body without
  // such a string gives "invalid". 401, 403 and 404 have fixed codes, whatever the body, and are
  // not logged. Other error statuses go into the code by number, so 418 gives poll_error_418. A
  // 2xx without readable JSON counts as a network error.
  const std::vector<Case> cases = {
      {Reply::json(R"({"reason":"closed"})", 400), "closed", true},
      {Reply::json(R"({"reason":"tooManyOptions","extra":1})", 400), "tooManyOptions", true},
      {Reply::json(R"({"reason":"something new"})", 400), "something new", true},
      {Reply::json(R"({"reason":""})", 400), "", true},
      {Reply::json(R"({"reason":5})", 400), "invalid", true},
      {Reply::json(R"(["closed"])", 400), "invalid", true},
      {Reply::text(400, "<html>bad request</html>"), "invalid", true},
      {Reply::text(400, ""), "invalid", true},
      {Reply::text(401, R"({"reason":"x"})"), "account_revoked", false},
      {Reply::text(403, ""), "forbidden", false},
      {Reply::text(404, ""), "not_found", false},
      {Reply::text(418, "teapot"), "poll_error_418", true},
      {Reply::text(500, ""), "poll_error_500", true},
      {Reply::text(204, ""), "network_error", true},
      {Reply::text(200, "not json"), "network_error", true},
  };
  // The log grows over the whole loop, so the count is a running total.
  std::size_t expected_lines = 0;
  for (const auto& c : cases) {
    api.script("GET", path, c.reply);
    EXPECT_EQ(dumped(run("poll_get", {{"pollId", id}})), "error:" + c.code) << c.reply.status << " " << c.reply.body;
    if (c.logged) ++expected_lines;
    const auto lines = log_lines();
    // The exact count also proves that an unlogged case wrote nothing. It is an ASSERT because
    // lines.back() below needs at least one line.
    ASSERT_EQ(lines.size(), expected_lines) << c.reply.status << " " << c.reply.body;
    if (c.logged) {
      auto rec = parse_json(lines.back());
      ASSERT_TRUE(rec);
      // The log uses one code for these failures, whichever code the command answers.
      EXPECT_EQ(rec->value("error_code", ""), "poll_error");
      EXPECT_EQ(rec->value("module", ""), "polls");
    }
  }
  // A 2xx reply of any JSON value is the answer.
  api.script("GET", path, Reply::json(R"({"b":[{"y":1,"x":2}],"a":null})", 201));
  // Objects inside lists are sorted as well: "x" moves ahead of "y".
  EXPECT_EQ(dumped(run("poll_get", {{"pollId", id}})), R"({"a":null,"b":[{"x":2,"y":1}]})");
}

TEST_F(PollCommands, TransportFailureIsNetworkError) {
  // Changes one address in a copy of the current set, so the others stay as the fixture made them.
  auto e = endpoints::current();
  // Port 1 on loopback normally has no listener, so the connection is refused at once and no HTTP
  // status comes back.
  e.hestmoor_api = "http://127.0.0.1:1";
  endpoints::set(e);
  EXPECT_EQ(dumped(run("polls_list")), "error:network_error");
  EXPECT_EQ(log_lines().size(), 1u);
}

class StoreSearch : public test::PollsFixture {
 protected:
  // The base class goes first; the store's address is then added to the endpoints in force, so the
  // polls service stays reachable.
  void SetUp() override {
    PollsFixture::SetUp();
    auto e = endpoints::current();
    e.steam_store = store.base_url();
    endpoints::set(e);
  }
  test::HttpServer store;
};

TEST_F(StoreSearch, KeepsAppsWithIdsInTheAppIdRangeUpToTen) {
  // The first eight items must each be dropped: a package, a fractional, a negative and a text id,
  // a missing name, a missing type and two ids out of range.
  Json items = Json::array();
  items.push_back(Json{{"type", "sub"}, {"id", 1}, {"name", "A package"}});
  items.push_back(Json{{"type", "app"}, {"id", 620.5}, {"name", "Float"}});
  items.push_back(Json{{"type", "app"}, {"id", -620}, {"name", "Negative"}});
  items.push_back(Json{{"type", "app"}, {"id", "620"}, {"name", "Text id"}});
  items.push_back(Json{{"type", "app"}, {"id", 620}});
  items.push_back(Json{{"id", 621}, {"name", "No type"}});
  // An id beyond the app-id range is no app id (not its low 32 bits).
  items.push_back(Json{{"type", "app"}, {"id", 4294967296ull + 400}, {"name", "Wide"}});
  // Cut to 32 bits this id would be 10, a plausible app id, so it has to be refused and not
  // shortened.
  items.push_back(Json{{"type", "app"}, {"id", 4294967306ull}, {"name", "W"}});
  // The largest 32-bit value is still a valid id.
  items.push_back(Json{{"type", "app"}, {"id", 4294967295ull}, {"name", "Top"}});
  items.push_back(Json{{"name", "Portal 2"}, {"id", 620}, {"type", "app"}});
  // Twelve more hits take the list past the limit of ten.
  for (int i = 0; i < 12; ++i) items.push_back(Json{{"type", "app"}, {"id", 1000 + i}, {"name", "G" + std::to_string(i)}});
  store.route("GET", "/api/storesearch/", Reply::json(dump_json(Json{{"total", 20}, {"items", items}})));

  auto r = run("store_search", {{"term", "  portal 2&x=é\t"}});
  ASSERT_TRUE(r) << r.error();
  Json expected = Json::array();
  expected.push_back(Json{{"appId", 4294967295u}, {"name", "Top"}});
  expected.push_back(Json{{"appId", 620}, {"name", "Portal 2"}});
  // Top and Portal 2 take two of the ten places, so G0 to G7 follow and G8 to G11 are cut off. The
  // limit counts hits that were kept: counted over the raw items, it would end right after Portal
  // 2.
  for (int i = 0; i < 8; ++i) expected.push_back(Json{{"appId", 1000 + i}, {"name", "G" + std::to_string(i)}});
  EXPECT_EQ(dump_json(*r), dump_json(expected));

  auto reqs = store.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The outer spaces and the tab are trimmed first. Then the inner space becomes +, while & and =
  // are escaped so that the term cannot add a parameter of its own; é goes out as its two UTF-8
  // bytes.
  EXPECT_EQ(reqs[0].raw_query, "term=portal+2%26x%3D%C3%A9&l=english&cc=US");
  EXPECT_EQ(reqs[0].query_value("term"), "portal 2&x=\xC3\xA9");
  // The store is a different server and must not receive the device token.
  EXPECT_FALSE(reqs[0].header("authorization"));
}

TEST_F(StoreSearch, ShortTermsAskNothingAndBadRepliesAreNetworkErrors) {
  // The length is taken after trimming and in characters: the last term is an x between two em
  // spaces (U+2003), seven bytes but one character. Two characters, as in "se" below, are enough
  // for a request.
  for (const char* term : {"", " a ", "\xE2\x80\x83x\xE2\x80\x83"}) {
    auto r = run("store_search", {{"term", term}});
    ASSERT_TRUE(r);
    EXPECT_EQ(dump_json(*r), "[]") << term;
  }
  EXPECT_EQ(store.request_count(), 0u);

  // The body is read whatever the status; no "items" list is no hits.
  store.route("GET", "/api/storesearch/", Reply::json(R"({"items":[{"type":"app","id":7,"name":"Seven"}]})", 500));
  // Even under status 500 a readable body gives its hits.
  EXPECT_EQ(dump_json(*run("store_search", {{"term", "se"}})), R"([{"appId":7,"name":"Seven"}])");
  // "items" is an object here, not a list, which counts as no hits and is not logged.
  store.route("GET", "/api/storesearch/", Reply::json(R"({"items":{"type":"app"}})"));
  EXPECT_EQ(dump_json(*run("store_search", {{"term", "se"}})), "[]");
  EXPECT_TRUE(log_lines().empty());

  // A body that is not JSON is the case that fails, and it adds the first log line of this test.
  store.route("GET", "/api/storesearch/", Reply::text(200, "<html>"));
  auto r = run("store_search", {{"term", "se"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network_error");
  ASSERT_EQ(log_lines().size(), 1u);
  // The search logs under the same code as the poll commands.
  EXPECT_NE(log_lines()[0].find("\"poll_error\""), std::string::npos);
}

TEST(PollsFormEncode, Bytes) {
  // Form encoding, not plain percent encoding: a space becomes + and so a real + has to become
  // %2B. The tilde is escaped, while - . _ and * stay.
  EXPECT_EQ(polls::form_encode("aZ09-._*~ +/%"), "aZ09-._*%7E+%2B%2F%25");
  // The explicit length keeps the NUL, which would otherwise end the string. Bytes are escaped one
  // by one, valid UTF-8 or not.
  EXPECT_EQ(polls::form_encode(std::string("\0\xFF", 2)), "%00%FF");
}

}  // namespace
}  // namespace qm
