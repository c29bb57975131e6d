// The desktop's wallpaper setting: GNOME's through GSettings (a compiled
// test schema on the memory backend), KDE Plasma's configuration files, and
// which of the two a desktop reads first.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/wallpaper.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using platform::MonitorRect;
using platform::MonitorWallpaper;
namespace fs = std::filesystem;

namespace {

// Before GIO's first use: only the test schema, settings in memory, and no
// display (one monitor).
const bool kEnvironment = [] {
  // These calls run during static initialization, before main, because GIO reads the variables
  // when it first loads its schemas and backend and later changes would come too late. The memory
  // backend also keeps the tests' writes out of the user's real settings.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GSETTINGS_SCHEMA_DIR", QM_TEST_SCHEMA_DIR, 1);
  // A folder that does not exist keeps schemas installed on the system from being found beside the
  // test's own.
  setenv("XDG_DATA_DIRS", "/nonexistent", 1);
  unsetenv("DISPLAY");
  return true;
}();

// ASSERT_TRUE leaves just this helper, so a refused write is reported with its key while the
// calling test runs on.
void set(const char* schema, const char* key, const char* value) {
  GSettings* s = g_settings_new(schema);
  ASSERT_TRUE(g_settings_set_string(s, key, value)) << key;
  g_object_unref(s);
}

// The memory backend lives as long as the process, so a value written by one test would still be
// there for the next. Resetting puts each key back to its schema default.
void reset_gnome() {
  for (const char* key : {"picture-uri", "picture-uri-dark", "picture-options"}) {
    GSettings* s = g_settings_new("org.gnome.desktop.background");
    g_settings_reset(s, key);
    g_object_unref(s);
  }
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  g_settings_reset(s, "color-scheme");
  g_object_unref(s);
}

// A wrong number of monitors returns nullopt, which some cases expect as "no picture". ADD_FAILURE
// makes the test fail even then.
std::optional<fs::path> gnome_picture() {
  auto m = platform::GSettingsWallpaper().monitors();
  EXPECT_TRUE(m.has_value());
  if (!m || m->size() != 1) {
    ADD_FAILURE() << "one monitor without a display";
    return std::nullopt;
  }
  EXPECT_EQ((*m)[0].rect, std::nullopt);
  return (*m)[0].picture;
}

}  // namespace

TEST(GSettingsWallpaper, PictureOfTheSetting) {
  ASSERT_TRUE(kEnvironment);
  reset_gnome();
  EXPECT_EQ(gnome_picture(), std::nullopt);  // unset

  // `want` is nullopt where no picture is to be reported; `name` labels a failure.
  struct Case {
    const char* name;
    const char* uri;
    const char* dark;
    const char* options;
    const char* scheme;
    std::optional<fs::path> want;
  };
  // The file URI loses its scheme and its %20 becomes a space, while an https URI names no local
  // file and gives nothing. The option "none" wins over a valid URI. The dark picture is taken
  // only under prefer-dark, and an empty one falls back to the light picture.
  const Case cases[] = {
      {"a file URI", "file:///home/u/Pictures/sea%20side.jpg", "", "zoom", "default", "/home/u/Pictures/sea side.jpg"},
      {"a plain path", "/usr/share/backgrounds/a.png", "", "zoom", "default", "/usr/share/backgrounds/a.png"},
      {"another scheme", "https://example.org/a.png", "", "zoom", "default", std::nullopt},
      {"no picture shown", "file:///a.png", "", "none", "default", std::nullopt},
      {"dark preferred", "file:///light.png", "file:///dark.png", "zoom", "prefer-dark", "/dark.png"},
      {"dark preferred without a dark picture", "file:///light.png", "", "zoom", "prefer-dark", "/light.png"},
      {"light preferred", "file:///light.png", "file:///dark.png", "zoom", "prefer-light", "/light.png"},
  };
  // Each round writes the four keys anew, so no case inherits a value from the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("org.gnome.desktop.background", "picture-uri", c.uri);
    set("org.gnome.desktop.background", "picture-uri-dark", c.dark);
    set("org.gnome.desktop.background", "picture-options", c.options);
    set("org.gnome.desktop.interface", "color-scheme", c.scheme);
    EXPECT_EQ(gnome_picture(), c.want);
  }
  reset_gnome();
}

namespace {

struct Kde : ::testing::Test {
  test::TempDir dir;
  fs::path config = dir / "config";

  void SetUp() override { fs::create_directories(config); }
  void appletsrc(const std::string& text) { test::write_file(config / "plasma-org.kde.plasma.desktop-appletsrc", text); }
  // Builds a new reader on each call, so a file rewritten in mid-test is read afresh. On failure
  // the error is recorded and an empty list returned, which keeps the caller from dereferencing a
  // missing value.
  std::vector<MonitorWallpaper> monitors() {
    auto m = platform::KdeWallpaper(config).monitors();
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
    return m ? *m : std::vector<MonitorWallpaper>{};
  }
};

// The containments are out of screen order on purpose: 1 is on screen 1 and 7 on screen 0. Number
// 2 is a panel on screen 0 without a wallpaper and must not hide 7. Number 9 belongs to the other
// activity, and 11 has a wallpaper plugin without a picture.
const char* kTwoScreens = R"([ActionPlugins][0]
RightButton;NoModifier=org.kde.contextmenu

[Containments][1]
activityId=act-1
formfactor=0
lastScreen=1
plugin=org.kde.plasma.folder
wallpaperplugin=org.kde.image

[Containments][1][Wallpaper][org.kde.image][General]
Image=file:///pictures/right%20side.png

[Containments][2]
activityId=act-1
formfactor=2
lastScreen=0
plugin=org.kde.panel

[Containments][7]
activityId=act-1
lastScreen=0
plugin=org.kde.plasma.folder
wallpaperplugin=org.kde.image

[Containments][7][Wallpaper][org.kde.image][General]
Image=/pictures/main.jpg
SlidePaths=/usr/share/wallpapers/

[Containments][9]
activityId=act-2
lastScreen=0
wallpaperplugin=org.kde.image

[Containments][9][Wallpaper][org.kde.image][General]
Image=/pictures/other-activity.jpg

[Containments][11]
activityId=act-1
lastScreen=2
wallpaperplugin=org.kde.color

[Containments][11][Wallpaper][org.kde.color][General]
Color=0,0,0
)";

}  // namespace

TEST_F(Kde, OneMonitorPerScreenOfTheCurrentActivity) {
  appletsrc(kTwoScreens);
  test::write_file(config / "kactivitymanagerdrc", "[activities]\nact-1=Default\nact-2=Work\n\n[main]\ncurrentActivity=act-1\n");
  // Sorted by lastScreen, not by containment number, so containment 7 comes first. Screen 0
  // carries a default MonitorRect, the others none.
  EXPECT_EQ(monitors(), (std::vector<MonitorWallpaper>{
                            {"screen 0", MonitorRect{}, fs::path("/pictures/main.jpg")},
                            {"screen 1", std::nullopt, fs::path("/pictures/right side.png")},
                            {"screen 2", std::nullopt, std::nullopt},  // a plain colour
                        }));
  // With act-2 current, containment 9 is the one left.
  test::write_file(config / "kactivitymanagerdrc", "[main]\ncurrentActivity=act-2\n");
  EXPECT_EQ(monitors(), (std::vector<MonitorWallpaper>{{"screen 0", MonitorRect{}, fs::path("/pictures/other-activity.jpg")}}));
}

// The files hold just "x", so the size has to come from the name: 5120x2880 beats 1920x1080 and
// 1280x800, and screenshot.png names no size.
TEST_F(Kde, AWallpaperPackageStandsForItsLargestPicture) {
  const fs::path package = dir / "wallpapers" / "Next";
  for (const char* name : {"1280x800.png", "5120x2880.png", "1920x1080.jpg", "screenshot.png"})
    test::write_file(package / "contents" / "images" / name, "x");
  // There is no activity here, neither in the containment nor in a kactivitymanagerdrc, and the
  // containment still counts.
  appletsrc("[Containments][1]\nlastScreen=0\nwallpaperplugin=org.kde.image\n\n"
            "[Containments][1][Wallpaper][org.kde.image][General]\nImage=file://" + package.string() + "/\n");
  auto m = monitors();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].picture, package / "contents" / "images" / "5120x2880.png");
}

// The result is an error and not an empty list, so a caller can tell "no KDE settings" from "no
// monitors".
TEST_F(Kde, MissingFileIsNoKdeDesktop) {
  EXPECT_FALSE(platform::KdeWallpaper(config).monitors());
}

TEST(LinuxDesktopWallpaper, TheRunningDesktopsSettingFirst) {
  ASSERT_TRUE(kEnvironment);
  test::TempDir dir;
  test::write_file(dir / "plasma-org.kde.plasma.desktop-appletsrc",
                   "[Containments][1]\nlastScreen=0\nwallpaperplugin=org.kde.image\n\n"
                   "[Containments][1][Wallpaper][org.kde.image][General]\nImage=/kde.png\n");
  // Both desktops now have a picture on file, so the answer depends on XDG_CURRENT_DESKTOP alone.
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  reset_gnome();
  set("org.gnome.desktop.background", "picture-uri", "file:///gnome.png");

  platform::LinuxDesktopWallpaper desktop;
  // The same object is asked under both values, so the variable has to be read on each call and
  // not once at construction.
  setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  EXPECT_EQ(desktop.monitors()->at(0).picture, fs::path("/kde.png"));
  // The variable is a list separated by colons; GNOME is found as its second entry.
  setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  EXPECT_EQ(desktop.monitors()->at(0).picture, fs::path("/gnome.png"));
  EXPECT_FALSE(desktop.kept_copy());
  // The environment belongs to the whole process, and the temporary folder is gone after this
  // test.
  unsetenv("XDG_CURRENT_DESKTOP");
  unsetenv("XDG_CONFIG_HOME");
  reset_gnome();
}
