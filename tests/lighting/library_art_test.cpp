/*
 * Checks which copy of a Steam library picture the lookup picks, using a scratch Steam tree and
 * files whose modification times are set by hand. The first test builds up one tree step by step,
 * so each expectation depends on the files left by the earlier steps. The second points the Steam
 * root at a missing path.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "lighting/library_art.hpp"
#include "steam_local/fixture.hpp"

using namespace qm;
using qm::lighting::palette::find_library_art;
namespace fs = std::filesystem;

namespace {

// A smaller age means a newer copy. The time is set after the write, which would otherwise reset
// it to now.
void touch(const fs::path& p, std::chrono::seconds age) {
  test::write_file(p, "\xFF\xD8\xFF");
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

}  // namespace

TEST(LibraryArt, NewestCopyInTheAppFolderOrItsSubFolders) {
  test::SteamTree steam;
  const fs::path app = steam.root / "appcache" / "librarycache" / "570";
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), std::nullopt);  // no folder at all

  touch(app / "library_header.jpg", std::chrono::seconds(300));
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), app / "library_header.jpg");
  EXPECT_EQ(find_library_art(571, "library_header.jpg"), std::nullopt);
  EXPECT_EQ(find_library_art(570, "library_hero.jpg"), std::nullopt);

  // A newer copy one level deeper wins; two levels deeper is not looked at.
  touch(app / "abc123" / "library_header.jpg", std::chrono::seconds(100));
  touch(app / "old" / "library_header.jpg", std::chrono::seconds(900));
  touch(app / "x" / "y" / "library_header.jpg", std::chrono::seconds(1));
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), app / "abc123" / "library_header.jpg");

  // A linked folder is not followed.
  touch(steam.dir / "elsewhere" / "library_header.jpg", std::chrono::seconds(0));
  // The target's age of 0 makes it newer than the 100 seconds of abc123, so following the link
  // would change the answer.
  fs::create_directory_symlink(steam.dir / "elsewhere", app / "link");
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), app / "abc123" / "library_header.jpg");

  // Only sub-folders: the direct file may be missing.
  fs::remove(app / "library_header.jpg");
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), app / "abc123" / "library_header.jpg");
}

TEST(LibraryArt, NoSteamInstallation) {
  test::TempDir dir;
  steam_local::set_root_override(dir / "missing");
  EXPECT_EQ(find_library_art(570, "library_header.jpg"), std::nullopt);
  steam_local::set_root_override(std::nullopt);
}
