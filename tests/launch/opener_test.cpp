#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/opener.hpp"
#include "platform/reveal.hpp"
#include "support/temp_dir.hpp"

using namespace qm;

namespace {

// A private XDG setup in which "x-scheme-handler/steam" is a recording
// script. GIO reads these folders once per process, so the setup is made
// once, before the first GIO call, and shared by the tests of this file.
struct XdgHandler {
  test::TempDir dir;
  std::filesystem::path received = dir / "received.txt";

  XdgHandler() {
    const auto data = dir / "data";
    const auto config = dir / "config";
    const auto script = dir / "handler.sh";
    test::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + received.string() + ".tmp'\nmv '" +
                                 received.string() + ".tmp' '" + received.string() + "'\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    test::write_file(data / "applications" / "qm-steam-recorder.desktop",
                     "[Desktop Entry]\nType=Application\nName=Steam link recorder\nExec=" + script.string() +
                         " %u\nMimeType=x-scheme-handler/steam;\nNoDisplay=true\n");
    test::write_file(config / "mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/steam=qm-steam-recorder.desktop\n");
    std::filesystem::create_directories(dir / "system-data");
    std::filesystem::create_directories(dir / "system-config");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "system-config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
};

XdgHandler& handler() {
  static XdgHandler h;
  return h;
}

}  // namespace

TEST(Opener, RegisteredSchemeHandlerReceivesTheLink) {
  auto& h = handler();
  std::filesystem::remove(h.received);
  auto r = platform::open_url("steam://store/570");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(test::wait_for_file(h.received), "steam://store/570\n");
}

TEST(Opener, NoHandlerIsAFailure) {
  handler();
  for (const char* uri : {"qmnohandler://x", "nothing-here", "", "://x"}) {
    auto r = platform::open_url(uri);
    EXPECT_FALSE(r.has_value()) << uri;
  }
}

// Text handed to the system stops at a NUL in C; every opener refuses such
// text instead of opening what comes before it.
TEST(Opener, TextWithANulIsRefused) {
  auto& h = handler();
  const std::string link("steam://store/570\0evil", 22);
  const std::filesystem::path folder(h.dir.path().string() + std::string("\0x", 2));
  EXPECT_FALSE(platform::open_url(link).has_value());
  EXPECT_FALSE(platform::open_uri_default(link).has_value());
  EXPECT_FALSE(platform::open_default(folder).has_value());
  EXPECT_FALSE(platform::reveal(folder).has_value());
  EXPECT_FALSE(platform::show_items(folder).has_value());
}
