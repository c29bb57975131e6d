// The wallpaper's colours through the facility's double: which monitor's
// picture is used, the desktop's kept copy as the fallback, and pictures
// that give no colours.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lighting/wallpaper.hpp"
#include "lighting_fixture.hpp"
#include "support/pictures.hpp"

using namespace qm;
using namespace qm::lighting;
using platform::MonitorRect;
using platform::MonitorWallpaper;
using test::ok;
namespace fs = std::filesystem;

namespace {

Json j(std::string_view text) { return Json::parse(text.begin(), text.end()); }

// The order of the members matters: desktop and dir come out of a, and the picture paths are built
// from dir, so a has to stay first. Each test gets a fixture of its own, so monitors and files do
// not carry over.
struct Wallpaper : ::testing::Test {
  test::LightingApp a;
  test::FakeWallpaper& desktop = a.fx.shell.wallpaper;
  fs::path dir = a.fx.dir.path();
  fs::path red = dir / "red.png", blue = dir / "blue.bmp", grey = dir / "grey.png", kept = dir / "TranscodedWallpaper";

  void SetUp() override {
    // With the gate closed the command answers with an empty list, and the colour checks would
    // fail.
    a.open_gate();
    test::write_bytes(red.string(), test::png_rgb(64, 64, test::solid_rgb(64, 64, 255, 0, 0)));
    test::write_bytes(blue.string(), test::bmp_rgb(64, 64, test::solid_rgb(64, 64, 0, 0, 255)));
    test::write_bytes(grey.string(), test::png_rgb(64, 64, test::solid_rgb(64, 64, 20, 20, 20)));
    // The kept copy has no extension: its format comes from its bytes.
    test::write_bytes(kept.string(), test::png_rgb(8, 8, test::solid_rgb(8, 8, 0, 255, 0)));
  }
  // Calls the command and not the wallpaper functions, so the gate takes part in the result.
  test::Answer colors() { return a.call("lighting_wallpaper_colors"); }
};

// The numbers are left, top, right and bottom. Only kOrigin has its corner at 0,0, which is what
// makes a monitor the primary in the cases below.
const MonitorRect kLeft{-1920, 0, 0, 1080}, kOrigin{0, 0, 1920, 1080}, kRight{1920, 0, 3840, 1080};

}  // namespace

TEST_F(Wallpaper, MonitorRules) {
  struct Case {
    const char* name;
    std::vector<MonitorWallpaper> monitors;
    std::optional<fs::path> kept;
    // The file that find_file must choose; empty means none.
    std::optional<fs::path> want;
  };
  // Once a primary is found, only its picture counts: with red on the left and nothing at the
  // origin, red is ignored and the kept copy is used. The list is searched only without a primary:
  // A has no picture, so B's blue wins over C's red. The kept copy has to exist too, or the result
  // is empty.
  const Case cases[] = {
      {"the second monitor sits at the origin", {{"A", kLeft, red}, {"B", kOrigin, blue}}, std::nullopt, blue},
      {"the primary first", {{"A", kOrigin, red}, {"B", kRight, blue}}, std::nullopt, red},
      {"no primary: the first with a picture", {{"A", kLeft, std::nullopt}, {"B", kRight, blue}, {"C", std::nullopt, red}},
       std::nullopt, blue},
      {"no rectangle: not the primary", {{"A", std::nullopt, red}, {"B", kOrigin, blue}}, std::nullopt, blue},
      {"the primary without a picture discards the others", {{"A", kLeft, red}, {"B", kOrigin, std::nullopt}}, kept, kept},
      {"... and without a kept copy nothing", {{"A", kLeft, red}, {"B", kOrigin, std::nullopt}}, std::nullopt, std::nullopt},
      {"an empty path is no picture", {{"A", kOrigin, fs::path()}}, kept, kept},
      {"a missing file falls back", {{"A", kOrigin, dir / "gone.png"}}, kept, kept},
      {"a folder falls back", {{"A", kOrigin, dir}}, kept, kept},
      {"a kept copy that is missing", {{"A", kOrigin, dir / "gone.png"}}, dir / "gone too", std::nullopt},
      {"no monitors", {}, kept, kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.set_monitors(c.monitors);
    desktop.set_kept_copy(c.kept);
    EXPECT_EQ(wallpaper::find_file(desktop), c.want);
  }
  // A failing wallpaper service must not hide the kept copy, which is still asked for and used.
  desktop.set_failure("no desktop wallpaper service");
  desktop.set_kept_copy(kept);
  EXPECT_EQ(wallpaper::find_file(desktop), kept);
}

TEST_F(Wallpaper, ColoursOfThePicture) {
  desktop.set_monitors({{"A", kLeft, red}, {"B", kOrigin, blue}});
  EXPECT_EQ(colors(), ok(j(R"(["#0000ff"])")));
  desktop.set_monitors({{"A", kOrigin, kept}});
  EXPECT_EQ(colors(), ok(j(R"(["#00ff00"])")));
  // Dark or grey: no colours.
  desktop.set_monitors({{"A", kOrigin, grey}});
  EXPECT_EQ(colors(), ok(Json::array()));
  // No picture the decoder reads, and the kept copy is not tried then.
  test::write_bytes((dir / "wall.gif").string(), test::gif_1x1());
  desktop.set_monitors({{"A", kOrigin, dir / "wall.gif"}});
  // The kept copy is green, so a fallback after the failed decoding would show as #00ff00 and not
  // as an empty list.
  desktop.set_kept_copy(kept);
  EXPECT_EQ(colors(), ok(Json::array()));
  // A FIFO is no picture, and reading it does not block.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The green kept copy is still set, so the empty answer also shows that a FIFO does not lead to
  // the fallback.
  desktop.set_monitors({{"A", kOrigin, dir / "fifo"}});
  EXPECT_EQ(colors(), ok(Json::array()));
  desktop.set_failure("none");
  desktop.set_kept_copy(std::nullopt);
  EXPECT_EQ(colors(), ok(Json::array()));
}

// The red picture on the primary would give a colour if the gate were open. The call count of zero
// proves that the desktop is not even asked, as opposed to its answer being dropped.
TEST_F(Wallpaper, AClosedGateAsksNothing) {
  a.close_gate();
  desktop.set_monitors({{"A", kOrigin, red}});
  EXPECT_EQ(colors(), ok(Json::array()));
  EXPECT_EQ(desktop.calls.load(), 0);
}
