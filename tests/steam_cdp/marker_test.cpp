/*
 * Checks the switch that creates and removes the Steam debug marker file, and the error codes it
 * reports. The marker tests point the located Steam root at a temporary folder, flip the switch,
 * then compare its answer with what is really on disk. That root override outlives a single call,
 * so it is cleared when a test ends, by the fixture's destructor or by hand where no installation
 * is laid out.
 */
#include <gtest/gtest.h>

#include "steam_cdp/marker.hpp"
#include "steam_local/install.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::steam_cdp;
namespace fs = std::filesystem;

namespace {

// The member order matters: root and marker are built from dir, so dir must come first.
struct Steam {
  test::TempDir dir;
  fs::path root = dir / "Steam";
  fs::path marker = root / DEBUG_MARKER_NAME;
  Steam() {
    fs::create_directories(root / "steamapps");
    steam_local::set_root_override(root);
  }
  ~Steam() { steam_local::set_root_override(std::nullopt); }
};

}  // namespace

TEST(SteamCdpError, CodesAndLogging) {
  using K = SteamCdpError::Kind;
  // The first three kinds describe a state of the client or the settings and are not logged; the
  // other three are failures and are.
  const std::tuple<K, const char*, bool> cases[] = {
      {K::NotInstalled, "steam_not_installed", false}, {K::DirectOff, "steam_direct_off", false},
      {K::NotConnected, "steam_not_connected", false}, {K::StoreMissing, "steam_store_missing", true},
      {K::Script, "steam_script_error", true},         {K::Io, "steam_io_error", true},
  };
  for (auto [kind, text, logged] : cases) {
    SteamCdpError e{kind, {}};
    EXPECT_EQ(code(e), text);
    EXPECT_EQ(error_code(e), text);
    EXPECT_EQ(is_logged(e), logged) << text;
  }
}

TEST(SteamMarker, NoInstallationTouchesNothing) {
  test::TempDir empty;
  steam_local::set_root_override(empty.path());
  EXPECT_FALSE(steam_dir());
  EXPECT_FALSE(debug_marker_exists());
  // Switching off fails as well: without an installation, an absent marker does not count as
  // success.
  for (bool on : {true, false}) {
    auto r = set_debug_marker(on);
    ASSERT_FALSE(r);
    EXPECT_EQ(code(r.error()), "steam_not_installed");
  }
  EXPECT_TRUE(fs::is_empty(empty.path()));
  steam_local::set_root_override(std::nullopt);
}

TEST(SteamMarker, CreatesAndRemovesOnlyWhenNeeded) {
  Steam s;
  EXPECT_EQ(steam_dir(), s.root);
  EXPECT_FALSE(debug_marker_exists());
  ASSERT_TRUE(set_debug_marker(false));  // already off
  EXPECT_FALSE(fs::exists(s.marker));

  ASSERT_TRUE(set_debug_marker(true));
  EXPECT_TRUE(debug_marker_exists());
  // The file is created empty, so its presence alone carries the setting.
  EXPECT_EQ(fs::file_size(s.marker), 0u);

  // Already on: the existing file is left as it is.
  test::write_file(s.marker, "keep");
  ASSERT_TRUE(set_debug_marker(true));
  EXPECT_EQ(test::read_file(s.marker), "keep");

  ASSERT_TRUE(set_debug_marker(false));
  EXPECT_FALSE(fs::exists(s.marker));
  EXPECT_FALSE(debug_marker_exists());
}

TEST(SteamMarker, NeverWritesThroughASymbolicLink) {
  Steam s;
  // A dangling link: creating the marker must not create its target.
  const fs::path target = s.dir / "elsewhere";
  fs::create_symlink(target, s.marker);
  EXPECT_FALSE(debug_marker_exists());
  auto r = set_debug_marker(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "steam_io_error");
  EXPECT_FALSE(fs::exists(target));

  // A link to a real file counts as the marker; turning it off removes the
  // link, never the file it points at.
  test::write_file(target, "precious");
  EXPECT_TRUE(debug_marker_exists());
  ASSERT_TRUE(set_debug_marker(false));
  // symlink_status looks at the link itself; a check that follows links would find the target,
  // which must still exist.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(s.marker)));
  EXPECT_EQ(test::read_file(target), "precious");
}

TEST(SteamMarker, RemovalFailureIsAnIoError) {
  Steam s;
  fs::create_directories(s.marker / "inside");  // a non-empty folder cannot be unlinked
  auto r = set_debug_marker(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(code(r.error()), "steam_io_error");
  // Besides its kind, the error carries the underlying I/O detail.
  EXPECT_TRUE(r.error().io);
}
