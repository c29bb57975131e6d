// The HID layer on hidapi-hidraw, as far as a machine without HID devices
// shows it: it starts once, lists without failing, and tells a node the user
// may not open ("not available") from one that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/hid.hpp"
#include "support/temp_dir.hpp"

using namespace qm::platform;

TEST(Hid, StartsOnceListsAndRefusesPathsThatAreNoDevice) {
  auto lib = hid::system();
  ASSERT_TRUE(lib.has_value()) << lib.error().message;
  EXPECT_EQ(*hid::system(), *lib);  // one layer per process
  EXPECT_TRUE((*lib)->enumerate().has_value());
  EXPECT_TRUE((*lib)->enumerate(0x054C, 0x0CE6).has_value());

  for (const std::string& path : {std::string("/dev/hidraw-none"), std::string(), std::string("/dev/hid\0raw0", 12)}) {
    auto dev = (*lib)->open(path);
    ASSERT_FALSE(dev.has_value()) << path;
    EXPECT_EQ(dev.error().kind, hid::ErrorKind::Failed) << path;
  }
}

// In a child process that runs as a user without access to the node.
[[noreturn]] void open_without_access(const std::string& path) {
  if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
  auto lib = hid::system();
  if (!lib) _exit(4);
  auto dev = (*lib)->open(path);
  if (dev) _exit(1);
  _exit(dev.error().kind == hid::ErrorKind::NotAvailable ? 0 : 2);
}

TEST(Hid, ANodeTheUserMayNotOpenIsNotAvailable) {
  qm::test::TempDir dir;
  const auto node = dir.path() / "hidraw9";
  std::ofstream(node) << "";
  ASSERT_EQ(chmod(node.c_str(), 0600), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
  }
  // The folder must stay reachable for the other user.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EXIT(open_without_access(node.string()), ::testing::ExitedWithCode(0), "");
}
