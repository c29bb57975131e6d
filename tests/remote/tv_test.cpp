// TV discovery and launch, the parts that need no network: which addresses
// a scan probes, how device-info and apps lists are read, the launch
// request's target and what its status means.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/net.hpp"
#include "remote/tvs.hpp"

using namespace qm;
using namespace qm::remote;
using boost::asio::ip::address_v4;
using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;

namespace {

PrivateNetwork net(const char* address, unsigned prefix) { return {make_address_v4(address), prefix}; }

// Dotted text makes a failed comparison readable. The order is kept, so comparing these lists also
// checks the order in which hosts come out.
std::vector<std::string> texts(const std::vector<address_v4>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.to_string());
  return out;
}

// Every address from `first` to `last` (inclusive) but those in `skip`.
std::vector<std::string> range(const char* first, const char* last, std::vector<std::string> skip = {}) {
  std::vector<std::string> out;
  for (auto a = make_address_v4(first).to_uint(); a <= make_address_v4(last).to_uint(); ++a) {
    const auto text = address_v4(a).to_string();
    if (std::find(skip.begin(), skip.end(), text) == skip.end()) out.push_back(text);
  }
  return out;
}

TEST(TvCandidates, PrefixesAreClampedToTheBlockAroundTheMachine) {
  struct Case {
    const char* what;
    std::vector<PrivateNetwork> networks;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"a /8 is scanned in its /22 block", {net("10.1.2.3", 8)}, range("10.1.0.1", "10.1.3.254", {"10.1.2.3"})},
      {"a /16 likewise", {net("192.168.0.10", 16)}, range("192.168.0.1", "192.168.3.254", {"192.168.0.10"})},
      {"a /22 whole", {net("172.31.255.1", 22)}, range("172.31.252.1", "172.31.255.254", {"172.31.255.1"})},
      {"a /24", {net("192.168.1.20", 24)}, range("192.168.1.1", "192.168.1.254", {"192.168.1.20"})},
      {"a /31 widens to /30", {net("192.168.1.5", 31)}, {"192.168.1.6"}},
      {"a /32 widens to /30", {net("192.168.1.5", 32)}, {"192.168.1.6"}},
      {"two on one network: sorted, once each, neither address probed",
       {net("192.168.1.100", 24), net("192.168.1.20", 24)},
       range("192.168.1.1", "192.168.1.254", {"192.168.1.20", "192.168.1.100"})},
      {"networks in any order come out in numeric order (not text order)",
       {net("10.0.0.9", 29), net("10.0.0.1", 30)},
       {"10.0.0.2", "10.0.0.10", "10.0.0.11", "10.0.0.12", "10.0.0.13", "10.0.0.14"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(tvs::candidate_hosts(c.networks)), c.want) << c.what;
  // A /22 has 1024 addresses; less the network, the broadcast and the machine's own address, that
  // is 1021.
  EXPECT_EQ(tvs::candidate_hosts(std::vector{net("10.1.2.3", 8)}).size(), 1021u);
}

TEST(TvCandidates, PrivateNetworksKeepInterfaceOrderAndPrefixes) {
  platform::set_interface_source_for_tests([] {
    return std::optional<std::vector<platform::InterfaceAddress>>({
        {"lo", 1, true, make_address("127.0.0.1"), 8},
        {"wlan0", 3, false, make_address("192.168.1.20"), 24},
        {"wlan0", 3, false, make_address("fe80::1"), 64},
        {"eth0", 2, false, make_address("10.4.0.7"), 16},
        {"eth1", 4, false, make_address("172.15.0.1"), 16},
        {"eth1", 4, false, make_address("172.16.0.1"), 12},
        {"eth2", 5, false, make_address("172.31.9.9"), 24},
        {"eth3", 6, false, make_address("172.32.0.1"), 16},
        {"eth4", 7, false, make_address("203.0.113.4"), 24},
        {"eth5", 8, false, make_address("169.254.3.3"), 16},
        {"eth6", 9, false, make_address("192.168.1.20"), 24},
    });
  });
  EXPECT_EQ(tvs::private_ipv4_networks(),
            (std::vector<PrivateNetwork>{net("192.168.1.20", 24), net("10.4.0.7", 16), net("172.16.0.1", 12),
                                         net("172.31.9.9", 24), net("192.168.1.20", 24)}));
  // A source that has no list to give counts as no networks, not as an error.
  platform::set_interface_source_for_tests([] { return std::optional<std::vector<platform::InterfaceAddress>>(); });
  EXPECT_TRUE(tvs::private_ipv4_networks().empty());
  // An empty source puts the system's own list back, which the rest of this test reads.
  platform::set_interface_source_for_tests({});
  // The system's own list carries prefixes: loopback is 127.0.0.1/8.
  const auto system = platform::interface_addresses().value();
  const auto lo = std::find_if(system.begin(), system.end(),
                               [](const auto& a) { return a.address == make_address("127.0.0.1"); });
  // Fatal, because the next line dereferences the iterator.
  ASSERT_NE(lo, system.end());
  EXPECT_EQ(lo->prefix_length, 8u);
}

TEST(TvXml, FieldsAreTheFirstExactElementTrimmedAndDecodedOnce) {
  struct Case {
    std::string body;
    std::optional<std::string> want;
  };
  // A missing, unclosed or blank element gives nullopt, never an empty string. Only the five named
  // XML entities are decoded, in a single pass: "&amp;lt;" becomes "&lt;" and stops there. Numeric
  // references, unknown entities and CDATA come through as they were written.
  const std::vector<Case> cases = {
      {"<device-info><name>Den</name></device-info>", "Den"},
      {"<name>one</name><name>two</name>", "one"},
      {"<name>\n  Living Room \t</name>", "Living Room"},
      {"<name>\xC2\xA0" "Den\xE3\x80\x80</name>", "Den"},  // Unicode white space (no-break, ideographic)
      {"<name></name>", std::nullopt},
      {"<name> \n </name>", std::nullopt},
      {"<name>Den", std::nullopt},
      {"Den</name>", std::nullopt},
      {"</name><name>Den", std::nullopt},
      {"<name id=\"1\">Den</name>", std::nullopt},  // attributes: not the exact tag
      {"<Name>Den</Name>", std::nullopt},           // case-sensitive
      {"<name>Tom &amp; Jerry</name>", "Tom & Jerry"},
      {"<name>&lt;b&gt; &quot;q&quot; &apos;s&apos;</name>", "<b> \"q\" 's'"},
      {"<name>&amp;lt;</name>", "&lt;"},  // what &amp; makes is not decoded again
      {"<name>&amp;amp;</name>", "&amp;"},
      {"<name>&#38; &#x26; &nbsp; &amp</name>", "&#38; &#x26; &nbsp; &amp"},
      {"<name><![CDATA[x]]></name>", "<![CDATA[x]]>"},
      {"<name>&lt;</name>", "<"},
  };
  for (const auto& c : cases) EXPECT_EQ(tvs::xml_field(c.body, "name"), c.want) << c.body;
  // The opening bracket is part of the match, so a longer tag that merely ends in the wanted name
  // is not taken for it.
  EXPECT_EQ(tvs::xml_field("<user-device-name>A</user-device-name>", "device-name"), std::nullopt);
}

TEST(TvXml, TheChannelIsOursOnlyUnderItsExactName) {
  struct Case {
    std::string apps;
    bool want;
  };
  // Both the id "dev" and the exact, case-sensitive name have to hold, with white space around the
  // name ignored. Text that breaks off before the closing tag, or inside the opening one, counts
  // as no channel.
  const std::vector<Case> cases = {
      {R"(<apps><app id="12" version="5.2">Netflix</app><app id="dev" type="appl" version="1.0.0">Quillmarsh</app></apps>)",
       true},
      {"<apps><app id=\"dev\">\n  Quillmarsh\t</app></apps>", true},
      {R"(<app id="dev">quillmarsh</app>)", false},
      {R"(<app id="dev">Quillmarsh Beta</app>)", false},
      {R"(<app id="dev">Quill&amp;marsh</app>)", false},
      {R"(<app id="dev">Quillmarsh)", false},
      {R"(<app id="dev")", false},
      {R"(<app id="12">Quillmarsh</app>)", false},
      {"", false},
      // A self-closed dev entry: the text up to the next "</app>" is not the name alone.
      {R"(<app id="dev"/><app id="2">Quillmarsh</app>)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvs::has_channel(c.apps), c.want) << c.apps;
}

TEST(TvLaunch, StatusesMapToOutcomes) {
  using tvs::Launch;
  // Any 2xx is a success, here 200, 204 and 299. No status at all means the TV did not answer; 403
  // and 404 have outcomes of their own, and the other statuses, a redirect among them, are plain
  // failures.
  const std::vector<std::pair<std::optional<unsigned>, Launch>> cases = {
      {std::nullopt, Launch::Unreachable}, {200, Launch::Ok},       {204, Launch::Ok},
      {299, Launch::Ok},                   {100, Launch::Failed},   {302, Launch::Failed},
      {400, Launch::Failed},               {403, Launch::ControlOff}, {404, Launch::NoChannel},
      {500, Launch::Failed},               {503, Launch::Failed},
  };
  for (const auto& [status, want] : cases) EXPECT_EQ(tvs::launch_outcome(status), want) << status.value_or(0);
}

TEST(TvLaunch, TargetEscapesTokenIdAndNameOnly) {
  // Escaping works on UTF-8 bytes, so the two-byte letter becomes %C3%BC, and a space becomes %20
  // rather than a plus sign. An unescaped "&" in the name would start a new query parameter. The
  // characters ~ _ . and - need no escape.
  EXPECT_EQ(tvs::launch_target("10.77.0.1", 47630, "00ff", "5a1b-c2", "Den & Co/\xC3\xBC~_."),
            "/launch/dev?host=10.77.0.1&port=47630&token=00ff&id=5a1b-c2&name=Den%20%26%20Co%2F%C3%BC~_.");
}

TEST(TvLaunch, DeviceNamesAreTrimmedAndCutByCharacters) {
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "\xC3\xA9";  // é, two bytes
  std::string want;
  for (int i = 0; i < 64; ++i) want += "\xC3\xA9";
  // Trimming comes before cutting: if the two leading spaces counted towards the 64, only 62
  // letters would be left.
  EXPECT_EQ(tvs::device_name("  " + long_name + "\xE3\x80\x80"), want);
  std::string emoji;
  for (int i = 0; i < 65; ++i) emoji += "\xF0\x9F\x93\xBA";  // 📺, four bytes
  // The limit counts code points, neither bytes nor UTF-16 units: 64 of these take 256 bytes, and
  // the cut never splits one.
  EXPECT_EQ(tvs::device_name(emoji), emoji.substr(0, 64 * 4));
  EXPECT_EQ(tvs::device_name(" \tLiving Room TV\n"), "Living Room TV");
  // The cut falls right after the 64th x, so neither the space nor the y is kept.
  EXPECT_EQ(tvs::device_name(std::string(64, 'x') + " y"), std::string(64, 'x'));
  EXPECT_EQ(tvs::device_name("   "), "");
}

TEST(TvLaunch, DevicesHaveTheirPageForm) {
  EXPECT_EQ(tvs::to_json({"10.0.0.2", "Den", "Roku Ultra", true}),
            Json::parse(R"({"ip":"10.0.0.2","name":"Den","model":"Roku Ultra","hasChannel":true})"));
}

}  // namespace
