// The Govee LAN protocol against fake lights on 127.0.0.X: the datagrams'
// bytes, the scan (group, sweep, the trust rules), status reads, the light
// selection and the restore.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "lighting/govee.hpp"
#include "lighting/govee_json.hpp"
#include "support/govee_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace qm;
using namespace qm::lighting::govee;
using qm::test::FakeGoveeLight;
using qm::test::GoveeLanFixture;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// ---------------------------------------------------------------------------
// Texts

TEST(GoveeJson, MessagesAreCompactWithMembersInByteOrderAtEveryDepth) {
  struct Case {
    const char* cmd;
    Json data;
    const char* text;
  };
  // Data members are given out of order so that only a sorting writer can pass. In the last case
  // the C++ literal holds a real newline while the raw string expects backslash and n: the writer
  // must escape control characters but leave é as its UTF-8 bytes.
  const Case cases[] = {
      {"scan", Json{{"account_topic", "reserve"}}, R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})"},
      {"devStatus", Json::object(), R"({"msg":{"cmd":"devStatus","data":{}}})"},
      {"colorwc", Json{{"color", Json{{"r", 1}, {"g", 2}, {"b", 3}}}, {"colorTemInKelvin", 0}},
       R"({"msg":{"cmd":"colorwc","data":{"color":{"b":3,"g":2,"r":1},"colorTemInKelvin":0}}})"},
      {"turn", Json{{"value", 1}}, R"({"msg":{"cmd":"turn","data":{"value":1}}})"},
      // A saved value goes back as the light gave it, sorted too.
      {"brightness", Json{{"value", Json{{"z", Json::array({Json{{"y", 1.5}, {"a", nullptr}}})}, {"B", "é\n"}}}},
       R"({"msg":{"cmd":"brightness","data":{"value":{"B":"é\n","z":[{"a":null,"y":1.5}]}}}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.cmd, c.data), c.text) << c.cmd;
}

// The key starting with byte 0xc3 has to come last. Compared as signed char that byte would be -61
// and sort ahead of "B" (66). A shorter key also precedes any longer one it begins, so "" comes
// first and "color" stands before "colorTemInKelvin".
TEST(GoveeJson, ByteOrderIsUnsignedAndPrefixesComeFirst) {
  Json v = Json::object();
  for (const char* k : {"\xc3\xa9", "a", "_", "B", "colorTemInKelvin", "color", ""}) v[k] = 0;
  EXPECT_EQ(write_sorted(v), "{\"\":0,\"B\":0,\"_\":0,\"a\":0,\"color\":0,\"colorTemInKelvin\":0,\"\xc3\xa9\":0}");
}

TEST(GoveeJson, FieldAsString) {
  const Json v = Json::parse(R"({"t":"x","n":null,"i":12,"o":{"b":1,"a":2},"f":1.5,"b":false})");
  struct Case {
    const char* name;
    const char* text;
  };
  // A string comes back without its quotes, null and a missing member both become empty text, and
  // anything else becomes its JSON text, with object members sorted.
  for (const Case& c : {Case{"t", "x"}, Case{"n", ""}, Case{"missing", ""}, Case{"i", "12"},
                        Case{"o", R"({"a":2,"b":1})"}, Case{"f", "1.5"}, Case{"b", "false"}})
    EXPECT_EQ(lighting::json::field_as_string(v, c.name), c.text) << c.name;
  // A value that is no object has no members to look up and must give empty text instead of
  // throwing.
  EXPECT_EQ(lighting::json::field_as_string(Json("text"), "t"), "");
}

// Equality here is stricter than numeric equality: 1 and 1.0 differ because one is an integer and
// the other a float. Member order in objects is ignored, while order in arrays counts.
TEST(GoveeJson, SameJsonKeepsNumberKindsApart) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"-1", "-1", true},
      {"0.5", "0.5", true},
      {"100", "100.0", false},
      {R"("1")", "1", false},
      {"null", "null", true},
      {"null", "0", false},
      {R"({"r":1,"g":2,"b":3})", R"({"b":3,"g":2,"r":1})", true},
      {R"({"r":1,"g":2,"b":3})", R"({"r":1,"g":2})", false},
      {R"({"r":1,"g":2,"b":3})", R"({"r":1,"g":2,"b":3.0})", false},
      {R"({"r":1,"g":2})", R"({"r":1,"h":2})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,[2]]", "[1,[2]]", true},
      {R"("a")", R"("a ")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_json(Json::parse(c.a), Json::parse(c.b)), c.same) << c.a << " vs " << c.b;
    // Both directions are needed. A comparison that walked only the left side's members would find
    // {"r":1,"g":2} fully matched inside {"r":1,"g":2,"b":3} and notice the missing member only
    // when the sides are swapped.
    EXPECT_EQ(same_json(Json::parse(c.b), Json::parse(c.a)), c.same) << c.b << " vs " << c.a;
  }
}

// Parsing has to be stricter than inet_aton, which also takes short forms such as 127.1 and
// hexadecimal parts such as 0x7f. Surrounding spaces, empty parts, parts above 255 and a wrong
// number of parts all give nullopt.
TEST(GoveeJson, Ipv4ReadsFourDecimalPartsOnly) {
  struct Case {
    const char* text;
    std::optional<Ipv4> address;
  };
  const Case cases[] = {
      {"192.168.1.20", Ipv4::of(192, 168, 1, 20)},
      {"0.0.0.0", Ipv4::of(0, 0, 0, 0)},
      {"255.255.255.255", Ipv4::of(255, 255, 255, 255)},
      {"256.1.1.1", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"1.2.3.4 ", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1..3.4", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"1.2.3.1000", std::nullopt},
      {"127.1", std::nullopt},
      {"", std::nullopt},
      {"fe80::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Ipv4::parse(c.text), c.address) << c.text;
  EXPECT_EQ(Ipv4::of(10, 0, 0, 254).text(), "10.0.0.254");
}

// ---------------------------------------------------------------------------
// Scan

class GoveeScan : public GoveeLanFixture {};

TEST_F(GoveeScan, FindsLightsThroughTheGroupWithoutTheSweep) {
  add_light(5, "AA:01");
  add_light(6, "AA:02");
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->local(), Ipv4::of(127, 0, 0, 1));
  const auto started = std::chrono::steady_clock::now();
  // Declared outside the block so that the result outlives the lock, which is released before the
  // checks below.
  ScanResult found;
  {
    auto lock = lock_exchanges();
    found = scan(*socket, lock);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.at("AA:01"), Json::parse(R"({"device":"AA:01","ip":"127.0.0.5","sku":"H6199"})"));
  EXPECT_EQ(found.at("AA:02").at("ip"), "127.0.0.6");
  // One datagram per light, and that one sent to the group, shows that the sweep did not run: a
  // sweep would have reached these same hosts with a second scan.
  for (const auto& light : lights) {
    const auto scans = light->received("scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_TRUE(scans[0].to_group);
    EXPECT_EQ(scans[0].text, R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
  }
  // Replies do not end the wait early here, since more lights may still answer, so a full
  // scan_wait passes. Staying under two of them rules out a second wait for a sweep.
  EXPECT_GE(took, config.scan_wait);
  EXPECT_LT(took, 2 * config.scan_wait);
}

TEST_F(GoveeScan, SweepsTheLocalNetworkWhenTheGroupStaysSilent) {
  // A light outside the group never sees the first scan datagram, so only one sent straight to its
  // address can find it. Host 254 checks the top end of the sweep, being the last usable host
  // number of a /24.
  add_light(9, "BB:01", FakeGoveeLight::typical_status(), [](auto& o) { o.joins_group = false; });
  add_light(254, "BB:02", FakeGoveeLight::typical_status(), [](auto& o) { o.joins_group = false; });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  const auto started = std::chrono::steady_clock::now();
  auto lock = lock_exchanges();
  const auto found = scan(*socket, lock);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(found.contains("BB:01") && found.contains("BB:02"));
  for (const auto& light : lights) {
    const auto scans = light->received("scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_FALSE(scans[0].to_group);
  }
  // The silent group costs one full scan_wait before the sweep starts, and the sweep then waits
  // for its own replies, hence at least two.
  EXPECT_GE(took, 2 * config.scan_wait);
}

TEST_F(GoveeScan, TheFirstReplyOfAnIdWins) {
  add_light(5, "CC:01");
  // The delay fixes the order of arrival, so host 5 is heard first. It has to stay shorter than
  // scan_wait, or the second reply would miss the scan and the test would no longer show a
  // duplicate being refused.
  add_light(6, "CC:01", FakeGoveeLight::typical_status(), [](auto& o) { o.scan_delay = 100ms; });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto found = scan(*socket, lock);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found.at("CC:01").at("ip"), "127.0.0.5");
}

TEST_F(GoveeScan, RepliesAreTrustedOnlyAsFarAsTheirSender) {
  // 127.0.0.7 speaks for a host that is not itself: the reply is dropped,
  // so a forged reply never aims our datagrams elsewhere.
  add_light(7, "forged", Json(), [](auto& o) {
    o.scan_replies = std::vector<Json>{Json{{"device", "forged"}, {"ip", "127.0.0.8"}},
                                       Json{{"device", "forged-public"}, {"ip", "203.0.113.9"}}};
  });
  // Not a dotted address, or no object at all.
  add_light(10, "odd", Json(), [](auto& o) {
    // The first address has a leading zero and a trailing space. The number 2130706442 is 127 *
    // 2^24 + 10, this host's own address as a 32-bit integer, so it can be refused only for not
    // being text.
    o.scan_replies = std::vector<Json>{Json{{"device", "bad-ip"}, {"ip", "127.0.0.010 "}},
                                       Json{{"device", "num-ip"}, {"ip", 2130706442}}, Json("text")};
  });
  // One light per address: a flood from one host counts once.
  add_light(11, "flood", Json(), [](auto& o) {
    // Each reply has a new id and the sender's true address, so neither the duplicate rule nor the
    // sender rule stops them. Only the limit per address does, and it keeps flood-0, the first.
    std::vector<Json> replies;
    for (int i = 0; i < 200; ++i) replies.push_back(Json{{"device", "flood-" + std::to_string(i)}, {"ip", "127.0.0.11"}});
    o.scan_replies = replies;
  });
  // Ids up to 256 bytes are kept, longer ones skipped (the host's next reply counts).
  add_light(12, "long", Json(), [](auto& o) {
    // The two lengths sit on either side of the limit. The refused 257-byte id must not use up the
    // host's one place, or the 256-byte id after it would be lost.
    o.scan_replies = std::vector<Json>{Json{{"device", std::string(257, 'x')}, {"ip", "127.0.0.12"}},
                                       Json{{"device", std::string(256, 'y')}, {"ip", "127.0.0.12"}}};
  });
  // Cut-off, not-JSON and other commands' datagrams are skipped; the first
  // of these is valid JSON in its first 2048 bytes, padded to 3000.
  add_light(13, "big", Json(), [](auto& o) {
    // Trailing spaces are legal after a JSON value, so this text still parses when cut at 2048
    // bytes. The parser cannot notice the cut; the receiver has to detect the oversized datagram
    // itself, otherwise "big" would show up in the result.
    std::string big = R"({"msg":{"cmd":"scan","data":{"device":"big","ip":"127.0.0.13"}}})";
    big.resize(3000, ' ');
    // The last reply has an array where the command name belongs, so the type must be checked
    // before the value is compared with "scan".
    o.raw_scan_replies = {big, "not json", R"({"msg":{"cmd":"devStatus","data":{"device":"x","ip":"127.0.0.13"}}})",
                          R"({"msg":{"cmd":["scan"],"data":{"device":"y","ip":"127.0.0.13"}}})"};
    o.scan_replies = std::vector<Json>{Json{{"device", "small"}, {"ip", "127.0.0.13"}}};
  });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto found = scan(*socket, lock);
  std::vector<std::string> ids;
  for (const auto& [id, data] : found) ids.push_back(id);
  // The order is that of the ids, not of hosts or arrival: "small" from host 13 stands before the
  // id of y's from host 12. Hosts 7 and 10 contribute nothing.
  EXPECT_THAT(ids, ElementsAre("flood-0", "small", std::string(256, 'y')));
}

TEST_F(GoveeScan, KeepsAtMost64Lights) {
  // Hosts 20 to 89 make 70 lights, six more than the limit. Which 64 are kept depends on whose
  // replies arrive first, so only the count is checked.
  for (int host = 20; host < 90; ++host) add_light(host, "L" + std::to_string(host));
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  // The clock starts once the lock is held, so time spent waiting for the lock cannot spoil the
  // upper bound below.
  const auto started = std::chrono::steady_clock::now();
  const auto found = scan(*socket, lock);
  EXPECT_EQ(found.size(), MAX_SCAN_LIGHTS);
  // The 64th light ends the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, config.scan_wait);
}

TEST_F(GoveeScan, APortTakenWithoutReuseGivesNoSocket) {
  // This socket sets no reuse option, so it holds the port exclusively. The zeroed sockaddr leaves
  // the address at INADDR_ANY, which claims the port on every local address, loopback included.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(config.reply_port);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_FALSE(open_socket());
  ::close(fd);
  // With the port free again the same call succeeds, which shows that the taken port was the
  // reason for the failure above.
  EXPECT_TRUE(open_socket());
}

// ---------------------------------------------------------------------------
// Status and the light selection

class GoveeLights : public GoveeLanFixture {};

TEST_F(GoveeLights, SelectionAbsentEmptyOrPartial) {
  // The digit in each id is also the value its status is built from, so the loop below can work
  // out the expected status from the id alone: '2' - '0' gives 2 for D2.
  add_light(5, "D1", FakeGoveeLight::typical_status(1, 1, 1));
  add_light(6, "D2", FakeGoveeLight::typical_status(2, 2, 2));
  // D3 answers the scan but not status requests. It is therefore found, yet it must never be
  // driven, because there would be no saved state to put back.
  add_light(7, "D3", FakeGoveeLight::typical_status(3, 3, 3), [](auto& o) { o.mode = FakeGoveeLight::Status::Silent; });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto found = scan(*socket, lock);
  ASSERT_EQ(found.size(), 3u);

  struct Case {
    const char* name;
    // nullopt and an empty list mean opposite things: no selection made takes every light that
    // answers, an empty one takes none.
    std::optional<std::vector<std::string>> selection;
    std::vector<std::string> driven;
  };
  const Case cases[] = {
      {"absent: every light that answers its status", std::nullopt, {"D1", "D2"}},
      {"empty: none", std::vector<std::string>{}, {}},
      {"partial", std::vector<std::string>{"D2", "D3", "elsewhere"}, {"D2"}},
      {"exact text only", std::vector<std::string>{"d1", "D1 "}, {}},
  };
  for (const auto& c : cases) {
    // This local hides the fixture's member of the same name, which holds the fake lights.
    const auto lights = lan_lights(*socket, lock, found, c.selection);
    std::vector<std::string> ids;
    for (const auto& l : lights) ids.push_back(l.device);
    // Comparing vectors checks the order too: D1 has to come before D2.
    EXPECT_EQ(ids, c.driven) << c.name;
    for (const auto& l : lights)
      EXPECT_EQ(l.status, FakeGoveeLight::typical_status(l.device[1] - '0', l.device[1] - '0', l.device[1] - '0'));
  }
}

TEST_F(GoveeLights, StatusStopsAtTheLightsReplyAndIgnoresOthers) {
  auto& light = add_light(5, "E1");
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto started = std::chrono::steady_clock::now();
  auto status = device_status(*socket, lock, Ipv4::of(127, 0, 0, 5));
  // The reply ends the wait, so an answering light costs less than the full status_wait. The
  // silent address further down costs all of it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, config.status_wait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, FakeGoveeLight::typical_status());
  ASSERT_EQ(light.received("devStatus").size(), 1u);
  EXPECT_EQ(light.received("devStatus")[0].text, R"({"msg":{"cmd":"devStatus","data":{}}})");
  EXPECT_EQ(light.received("devStatus")[0].port, ports.command);
  // Nobody at .6: the whole wait, then nothing.
  const auto again = std::chrono::steady_clock::now();
  EXPECT_FALSE(device_status(*socket, lock, Ipv4::of(127, 0, 0, 6)));
  EXPECT_GE(std::chrono::steady_clock::now() - again, config.status_wait);
}

TEST_F(GoveeLights, StateDiffersComparesPowerColourAndBrightnessOnly) {
  auto& light = add_light(5, "F1", Json(), [](auto& o) { o.mode = FakeGoveeLight::Status::StaysWrong; });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  struct Case {
    const char* name;
    const char* saved;
    const char* now;
    bool differs;
  };
  // Only onOff, brightness and color count. A saved null equals a missing member, but a missing
  // member differs from a real value. Numbers follow same_json, so brightness 80 against 80.0 is a
  // difference.
  const Case cases[] = {
      {"same", R"({"onOff":1,"brightness":80,"color":{"r":1,"g":2,"b":3},"colorTemInKelvin":0})",
       R"({"onOff":1,"brightness":80,"color":{"b":3,"g":2,"r":1},"colorTemInKelvin":0})", false},
      {"colour temperature only", R"({"onOff":1,"brightness":80,"color":{"r":1,"g":2,"b":3},"colorTemInKelvin":0})",
       R"({"onOff":1,"brightness":80,"color":{"r":1,"g":2,"b":3},"colorTemInKelvin":6500})", false},
      {"other members", R"({"onOff":1,"brightness":80,"color":null})", R"({"onOff":1,"brightness":80,"extra":1})",
       false},
      {"brightness as a float", R"({"onOff":1,"brightness":80})", R"({"onOff":1,"brightness":80.0})", true},
      {"power", R"({"onOff":1,"brightness":80})", R"({"onOff":0,"brightness":80})", true},
      {"missing against a value", R"({"onOff":1,"brightness":80})", R"({"onOff":1})", true},
      {"missing on both sides", R"({"onOff":1})", R"({"onOff":1})", false},
      {"nested colour", R"({"color":{"r":1,"g":2,"b":3}})", R"({"color":{"r":1,"g":2,"b":4}})", true},
      {"nested colour member missing", R"({"color":{"r":1,"g":2,"b":3}})", R"({"color":{"r":1,"g":2}})", true},
      {"status not an object", R"({"onOff":1})", R"(7)", true},
  };
  for (const auto& c : cases) {
    // Each case first sets what the light will report, then passes the saved state in the device.
    // state_differs asks the light afresh, so the status stored in the device is never taken as
    // the current one.
    light.set_status(Json::parse(c.now));
    GoveeLanDevice d{"F1", Ipv4::of(127, 0, 0, 5), Json::parse(c.saved)};
    EXPECT_EQ(state_differs(*socket, lock, d), c.differs) << c.name;
  }
  GoveeLanDevice silent{"none", Ipv4::of(127, 0, 0, 6), Json::object()};
  // No answer counts as a difference. The restore relies on this to try a silent light again.
  EXPECT_TRUE(state_differs(*socket, lock, silent));
}

// ---------------------------------------------------------------------------
// Restore

class GoveeRestore : public GoveeLanFixture {};

TEST_F(GoveeRestore, OnePassPutsBackWhatTheLightsSaid) {
  const Json saved = Json::parse(R"({"onOff":0,"brightness":35,"color":{"r":200,"g":100,"b":0},"colorTemInKelvin":2700})");
  auto& light = add_light(5, "G1", saved);
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  // The status read here is the state to return to, so it has to be taken before the commands
  // below change the light.
  const auto lights = lan_lights(*socket, lock, scan(*socket, lock), std::nullopt);
  ASSERT_EQ(lights.size(), 1u);
  send_command(*socket, lights[0].address, "colorwc",
               Json{{"color", Json{{"r", 1}, {"g", 2}, {"b", 3}}}, {"colorTemInKelvin", 0}});
  send_command(*socket, lights[0].address, "turn", Json{{"value", 1}});
  // Sending a datagram does not wait for the light to handle it. Turn was sent last, so once it
  // has arrived clear() can drop the setup traffic; without the wait a late command could land
  // among the restore's datagrams.
  ASSERT_TRUE(light.wait_for("turn", 1));
  light.clear();

  restore_lights(*socket, lock, lights);
  EXPECT_TRUE(same_json(light.status(), saved));
  std::vector<std::string> texts;
  for (const auto& d : light.received()) texts.push_back(d.text);
  // Power goes last, after colour and brightness, so the light ends switched off as saved. One
  // status request closes the pass, and since it matches, no second pass follows.
  EXPECT_THAT(texts, ElementsAre(
                         R"({"msg":{"cmd":"colorwc","data":{"color":{"b":0,"g":100,"r":200},"colorTemInKelvin":2700}}})",
                         R"({"msg":{"cmd":"brightness","data":{"value":35}}})",
                         R"({"msg":{"cmd":"turn","data":{"value":0}}})",
                         R"({"msg":{"cmd":"devStatus","data":{}}})"));
  // 150 ms after every command, and once more before the check.
  const auto got = light.received();
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_GE(got[i].time - got[i - 1].time, i == 3 ? 2 * config.restore_pause : config.restore_pause) << i;
}

TEST_F(GoveeRestore, ALightThatStaysWrongGetsThreePassesAndTheOthersOne) {
  auto& good = add_light(5, "H1", FakeGoveeLight::typical_status(9, 9, 9));
  auto& stuck = add_light(6, "H2", FakeGoveeLight::typical_status(8, 8, 8),
                          [](auto& o) { o.mode = FakeGoveeLight::Status::StaysWrong; });
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  auto lights = lan_lights(*socket, lock, scan(*socket, lock), std::nullopt);
  ASSERT_EQ(lights.size(), 2u);
  // This changes the saved state, not the light, and counts on lights[1] being H2, the second id
  // in order. The light keeps reporting its own status, so every check finds a difference.
  lights[1].status["brightness"] = 10;  // what the stuck light never reaches
  good.clear();
  stuck.clear();
  restore_lights(*socket, lock, lights);
  // A light whose check succeeds drops out of later passes, so the stuck one causes it no further
  // commands.
  EXPECT_EQ(good.count("colorwc"), 1u);
  EXPECT_EQ(good.count("devStatus"), 1u);
  // Three passes are the limit. Each sends all three commands again and ends with one status
  // request, so every count is 3, and the restore then gives up instead of looping.
  EXPECT_EQ(stuck.count("colorwc"), 3u);
  EXPECT_EQ(stuck.count("brightness"), 3u);
  EXPECT_EQ(stuck.count("turn"), 3u);
  EXPECT_EQ(stuck.count("devStatus"), 3u);
}

TEST_F(GoveeRestore, MissingSavedMembersAreSentAsNull) {
  // The status has onOff alone, so colour, colour temperature and brightness have no saved value.
  auto& light = add_light(5, "J1", Json{{"onOff", 1}});
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto lights = lan_lights(*socket, lock, scan(*socket, lock), std::nullopt);
  ASSERT_EQ(lights.size(), 1u);
  light.clear();
  restore_lights(*socket, lock, lights);
  const auto got = light.received();
  // At least three, because status requests follow the commands. The assertion also guards the
  // indexing below, as it leaves the test when fewer arrived.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0].text, R"({"msg":{"cmd":"colorwc","data":{"color":null,"colorTemInKelvin":null}}})");
  EXPECT_EQ(got[1].text, R"({"msg":{"cmd":"brightness","data":{"value":null}}})");
  EXPECT_EQ(got[2].text, R"({"msg":{"cmd":"turn","data":{"value":1}}})");
}

TEST_F(GoveeRestore, ALightGoneSilentIsTriedThreeTimes) {
  auto& light = add_light(5, "K1");
  auto socket = open_socket();
  ASSERT_TRUE(socket);
  auto lock = lock_exchanges();
  const auto lights = lan_lights(*socket, lock, scan(*socket, lock), std::nullopt);
  ASSERT_EQ(lights.size(), 1u);
  // The light falls silent only after its status was read. Silent from the start, it would have
  // been left out of the selection and there would be nothing to restore.
  light.set_mode(FakeGoveeLight::Status::Silent);
  light.clear();
  restore_lights(*socket, lock, lights);
  // A missing reply counts as a wrong state, so all three passes run, and the commands are still
  // sent each time in case the light hears them without answering.
  EXPECT_EQ(light.count("turn"), 3u);
  EXPECT_EQ(light.count("devStatus"), 3u);
}

}  // namespace
