// The udev rule that gives the user the devices: exactly the controllers the
// watcher reads (over USB and Bluetooth) and the lighting controllers (over
// USB), each line in the one form that udev applies.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "lighting/hid_devices.hpp"
#include "ps_button/ps_button.hpp"

using namespace qm;

TEST(UdevRule, GivesTheUserExactlyTheDevicesTheProgramOpens) {
  std::ifstream in(QM_UDEV_RULE);
  ASSERT_TRUE(in) << QM_UDEV_RULE;
  const std::regex rule(R"re(SUBSYSTEM=="hidraw", KERNELS=="(0003|0005):([0-9A-F]{4}):(([0-9A-F]{4})\.\*|\*)", TAG\+="uaccess")re");
  std::set<std::string> matched;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, rule)) << "line " << n << ": " << line;
    const std::string product = m[4].matched ? m[4].str() : "*";
    EXPECT_TRUE(matched.insert(m[1].str() + ":" + m[2].str() + ":" + product).second) << "line " << n << " twice";
  }

  std::set<std::string> wanted = {"0003:1B1C:0C1A", "0003:0B05:*"};
  for (const auto& c : ps_button::CONTROLLERS) {
    wanted.insert(fmt::format("0003:{:04X}:{:04X}", ps_button::SONY_VENDOR_ID, c.product_id));
    wanted.insert(fmt::format("0005:{:04X}:{:04X}", ps_button::SONY_VENDOR_ID, c.product_id));
  }
  EXPECT_EQ(matched, wanted);

  // The light bar drives a subset of the controllers the watcher reads.
  EXPECT_EQ(lighting::DUALSENSE_VENDOR_ID, ps_button::SONY_VENDOR_ID);
  for (auto id : lighting::DUALSENSE_PRODUCT_IDS)
    EXPECT_EQ(ps_button::family_of(lighting::DUALSENSE_VENDOR_ID, id), ps_button::Family::DualSense) << id;
}
