// Pairing codes over a settable clock, the pairing link, the host label and
// the address rules of the remote server.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <regex>

#include "platform/net.hpp"
#include "remote/host_label.hpp"
#include "remote/net.hpp"
#include "remote/pairing.hpp"

using namespace qm;
using namespace std::chrono_literals;
using remote::pairing::CodeCheck;

namespace {

// The pairing tests count their times from this fixed point and pass them in, so none of them
// sleeps or reads a real clock.
const auto T0 = remote::MonotonicClock::time_point(1000s);
// The same shape as a generated code, 32 lower-case hex digits. It contains letters, which gives
// the upper-case variant below something to change.
const std::string CODE = "0123456789abcdef0123456789abcdef";

// Builds a slot holding an offer made at t: CODE, no failures yet, and an expiry PAIRING_LIFETIME
// (300 s) later. check_code changes the slot it is given, so each sequence of checks needs a new
// one.
std::unique_ptr<remote::PendingSlot> offer_at(remote::MonotonicClock::time_point t) {
  auto slot = std::make_unique<remote::PendingSlot>();
  **slot->lock() = remote::PendingPair{CODE, {}, t + remote::PAIRING_LIFETIME};
  return slot;
}

TEST(Pairing, CodesAreCheckedAgainstExpiryUseAndRepeatedFailures) {
  struct Step {
    std::chrono::seconds at;  // after T0
    std::string code;
    CodeCheck want;
  };
  // As long as CODE and well-formed, so it is turned down for its value and not for its shape.
  const std::string wrong = "ffffffffffffffffffffffffffffffff";
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Failures count while they are less than 60 s old, and five of them cancel the offer. With
  // failures at 1, 2, 3, 4 and 60 s, the oldest is 59 s old at the fifth: all five count and the
  // right code is Expired at 61 s. With the fifth at 61 s, the first is exactly 60 s old and drops
  // out, so four count and the code still works at 62 s. The cancelling failure itself is answered
  // Invalid; the cancellation shows at the next check.
  const Case cases[] = {
      {"the right code works once", {{1s, CODE, CodeCheck::Ok}, {2s, CODE, CodeCheck::Expired}}},
      {"four wrong codes, then the right one", {{1s, wrong, CodeCheck::Invalid}, {2s, wrong, CodeCheck::Invalid},
                                                {3s, wrong, CodeCheck::Invalid}, {4s, wrong, CodeCheck::Invalid},
                                                {5s, CODE, CodeCheck::Ok}}},
      {"the fifth wrong code within 60 s cancels", {{1s, wrong, CodeCheck::Invalid}, {2s, wrong, CodeCheck::Invalid},
                                                    {3s, wrong, CodeCheck::Invalid}, {4s, wrong, CodeCheck::Invalid},
                                                    {60s, wrong, CodeCheck::Invalid}, {61s, CODE, CodeCheck::Expired}}},
      {"a failure 60 s old no longer counts", {{1s, wrong, CodeCheck::Invalid}, {2s, wrong, CodeCheck::Invalid},
                                               {3s, wrong, CodeCheck::Invalid}, {4s, wrong, CodeCheck::Invalid},
                                               {61s, wrong, CodeCheck::Invalid}, {62s, CODE, CodeCheck::Ok}}},
      {"wrong codes spaced apart never cancel", {{0s, wrong, CodeCheck::Invalid}, {61s, wrong, CodeCheck::Invalid},
                                                 {122s, wrong, CodeCheck::Invalid}, {183s, wrong, CodeCheck::Invalid},
                                                 {244s, wrong, CodeCheck::Invalid}, {299s, CODE, CodeCheck::Ok}}},
      {"at 300 s the offer has expired", {{300s, CODE, CodeCheck::Expired}, {301s, CODE, CodeCheck::Expired}}},
      {"another length is wrong, a prefix too", {{1s, CODE.substr(0, 31), CodeCheck::Invalid},
                                                 {2s, CODE + "0", CodeCheck::Invalid},
                                                 {3s, "", CodeCheck::Invalid},
                                                 {4s, CODE, CodeCheck::Ok}}},
      {"letters are compared exactly", {{1s, "0123456789ABCDEF0123456789ABCDEF", CodeCheck::Invalid}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The steps of a case share one slot, because each answer depends on the failures and uses
    // before it.
    auto slot = offer_at(T0);
    for (const auto& s : c.steps) EXPECT_EQ(remote::pairing::check_code(*slot, s.code, T0 + s.at), s.want) << s.at.count();
  }

  // A slot that never held an offer gives the same answer as one whose offer was used, cancelled
  // or timed out.
  remote::PendingSlot empty;
  EXPECT_EQ(remote::pairing::check_code(empty, CODE, T0), CodeCheck::Expired);
  // An expired offer is removed by the check that finds it.
  auto slot = offer_at(T0);
  // The code is wrong as well as late, and the answer is Expired: expiry is decided before the
  // code is compared.
  EXPECT_EQ(remote::pairing::check_code(*slot, "x", T0 + 400s), CodeCheck::Expired);
  EXPECT_FALSE((*slot->lock())->has_value());
}

TEST(Pairing, OffersCarryFreshCodesAndTheLinkEncodesOnlyTheName) {
  // Both offers are made for the same instant, so two different codes show that the time does not
  // determine them.
  const auto a = remote::pairing::new_offer(T0);
  const auto b = remote::pairing::new_offer(T0);
  EXPECT_TRUE(std::regex_match(a.code, std::regex("[0-9a-f]{32}")));
  EXPECT_NE(a.code, b.code);
  EXPECT_EQ(a.expires_at, T0 + 300s);
  EXPECT_TRUE(a.failures.empty());
  // The argument counts bytes, and each byte gives two hex digits: 32 bytes become 64 characters.
  EXPECT_EQ(remote::pairing::random_hex(32).size(), 64u);

  // The name is percent-encoded byte by byte: é is the two bytes C3 A9 and becomes %C3%A9, and a
  // space becomes %20, not a plus sign. The characters ~ _ . - stay as they are, and so do the
  // commas between the addresses.
  EXPECT_EQ(remote::pairing::pairing_link("6f1c0d7e-2b1a-4c3d-9e8f-0a1b2c3d4e5f", "Caf\xC3\xA9 PC~_.-", {"10.0.0.5", "192.168.1.2"},
                                          47631, std::string(64, 'a'), CODE),
            "quillmarsh-remote://pair?v=1&id=6f1c0d7e-2b1a-4c3d-9e8f-0a1b2c3d4e5f&n=Caf%C3%A9%20PC~_.-"
            "&a=10.0.0.5,192.168.1.2&p=47631&f=" + std::string(64, 'a') + "&c=" + CODE);
  // Without addresses the "a" member stays in the link with an empty value.
  EXPECT_NE(remote::pairing::pairing_link("id", "n", {}, 47630, "f", "c").find("&a=&p=47630"), std::string::npos);
}

TEST(HostLabel, FromTheComputersName) {
  // The name is lower-cased first, then each character other than a-z, 0-9 and "-" becomes "-",
  // then the ends are stripped, and "quillmarsh" stands in when nothing is left. So "__" becomes
  // "--", then an empty text, then the fallback. Replacing before lower-casing would lose the
  // Kelvin sign and give "elvin".
  const std::pair<const char*, const char*> cases[] = {
      {"Living Room PC", "living-room-pc"},
      {"DESKTOP-7", "desktop-7"},
      {"__", "quillmarsh"},
      {"\xC3\xA9\xC3\xA8", "quillmarsh"},              // letters outside ASCII only
      {"-Den's  PC-", "den-s--pc"},                    // one "-" per character, ends stripped
      {"\xE2\x84\xAA" "elvin", "kelvin"},              // the Kelvin sign lower-cases to an ASCII k
      {"Stra\xC3\x9F" "e", "stra-e"},                  // one character, one "-"
      {"\xC4\xB0stanbul", "i-stanbul"},                // full lower case: İ becomes i and a combining dot
      {"", "quillmarsh"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(remote::host_label(name), want) << name;
  // A DNS label holds 63 bytes.
  EXPECT_EQ(remote::host_label(std::string(64, 'a')), std::string(63, 'a'));
  // The name becomes 62 letters and "-b", 64 bytes. The cut to 63 leaves a "-" at the end, so the
  // ends have to be stripped after the cut, not only before it.
  EXPECT_EQ(remote::host_label(std::string(62, 'a') + " b"), std::string(62, 'a'));
}

TEST(LocalPeer, AcceptsLocalRangesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"192.168.1.20", true},  {"8.8.8.8", false},        {"172.15.0.1", false},   {"172.32.0.1", false},
      {"172.16.0.1", true},    {"172.31.255.255", true},  {"169.254.10.10", true}, {"127.0.0.1", true},
      {"100.64.0.1", false},   {"10.1.2.3", true},        {"0.0.0.0", false},      {"255.255.255.255", false},
      {"224.0.0.251", false},  {"::ffff:10.1.2.3", true}, {"::ffff:8.8.8.8", false}, {"fd12::1", true},
      {"fc00::1", true},       {"fe80::1", true},         {"febf::1", true},       {"fec0::1", false},
      {"2001:db8::1", false},  {"::1", true},             {"::", false},           {"::10.1.2.3", false},
      {"ff02::fb", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(remote::server::is_local_peer(boost::asio::ip::make_address(text)), want) << text;
}

TEST(LanAddresses, PrivateIpv4OnlySortedAsTextsWithoutDuplicates) {
  using boost::asio::ip::make_address;
  // Replaces the source of interface addresses for the whole process until it is set again.
  platform::set_interface_source_for_tests([] {
    return std::optional<std::vector<platform::InterfaceAddress>>({
        {"lo", 1, true, make_address("127.0.0.1")},
        {"eth0", 2, false, make_address("192.168.1.20")},
        {"eth0", 2, false, make_address("fe80::1")},
        {"eth1", 3, false, make_address("192.168.1.100")},
        {"wg0", 4, false, make_address("10.0.0.5")},
        {"docker0", 5, false, make_address("172.17.0.1")},
        {"eth2", 6, false, make_address("203.0.113.4")},
        {"eth3", 7, false, make_address("169.254.3.3")},
        {"eth4", 8, false, make_address("192.168.1.20")},
        {"eth5", 9, false, make_address("fd00::5")},
    });
  });
  EXPECT_EQ(remote::lan_addresses(),
            (std::vector<std::string>{"10.0.0.5", "172.17.0.1", "192.168.1.100", "192.168.1.20"}));
  // A source that cannot give a list at all leads to an empty result, not to an error.
  platform::set_interface_source_for_tests([] { return std::optional<std::vector<platform::InterfaceAddress>>(); });
  EXPECT_TRUE(remote::lan_addresses().empty());
  // An empty function brings the system's source back; without this the replacement would stay in
  // force for later tests.
  platform::set_interface_source_for_tests({});
  EXPECT_FALSE(platform::interface_addresses().value().empty());  // the system's list: at least loopback
}

}  // namespace
