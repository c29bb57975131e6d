// The wallpaper watcher on real picture files through the wallpaper
// colours: a replaced file is seen within one poll, an unchanged one is
// never decoded again, and stopping forgets the colours.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "lighting/wallpaper.hpp"
#include "lighting/wallpaper_watch.hpp"
#include "support/eventually.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::lighting;
using namespace std::chrono_literals;

TEST(WallpaperWatcher, SeesAReplacedFileWithinOnePollAndDecodesOnlyOnChange) {
  test::TempDir dir;
  const auto file = dir / "wallpaper";  // no extension: the format comes from the bytes
  test::write_bytes(file.string(), test::png_rgb(32, 32, test::solid_rgb(32, 32, 230, 20, 20)));
  std::atomic<int> decodes{0};
  std::atomic<bool> present{true};
  wallpaper::Source source{
      [&]() -> std::optional<std::filesystem::path> {
        if (!present) return std::nullopt;
        return file;
      },
      [&](const std::filesystem::path& p) {
        ++decodes;
        return wallpaper::colours(p);
      }};
  runtime::Tasks owner;
  constexpr auto poll = 200ms;
  wallpaper::Watcher watcher(source, owner, poll);
  EXPECT_EQ(watcher.update(true), std::optional<wallpaper::Colours>{}) << "nothing read yet";
  ASSERT_TRUE(test::eventually([&] { return watcher.update(true).has_value(); }));
  auto colours = *watcher.update(true);
  ASSERT_FALSE(colours.empty());
  EXPECT_GT(colours[0].r, 200);
  // Unchanged for several polls: no second decode.
  std::this_thread::sleep_for(3 * poll);
  EXPECT_EQ(decodes, 1);
  // Replaced under the same path: the new colours within one poll (plus the decode).
  const auto before = std::chrono::steady_clock::now();
  test::write_bytes((dir / "next").string(), test::png_rgb(16, 16, test::solid_rgb(16, 16, 20, 20, 230)));
  std::filesystem::rename(dir / "next", file);
  ASSERT_TRUE(test::eventually([&] {
    auto c = watcher.update(true);
    return c && !c->empty() && (*c)[0].b > 200;
  }));
  EXPECT_LT(std::chrono::steady_clock::now() - before, poll + 400ms);
  EXPECT_EQ(decodes, 2);
  // No wallpaper for a while: the colours stay; not wanted: they go.
  present = false;
  std::this_thread::sleep_for(2 * poll);
  EXPECT_TRUE(watcher.update(true).has_value());
  EXPECT_EQ(watcher.update(false), std::nullopt);
  EXPECT_TRUE(owner.stop_all_until(std::chrono::steady_clock::now() + 2s));
}
