#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/app_fixture.hpp"
#include "settings/background.hpp"
#include "settings/commands.hpp"
#include "settings/settings.hpp"

using namespace qm;
using test::AppFixture;
using test::ok;
using test::rejected;
namespace fs = std::filesystem;

namespace {

// The lengths are given because the bytes include NULs, at which a plain C string would end.
// `image` pads these heads to the size a test wants.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string JPEG("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11);
const std::string WEBP("RIFF\x10\0\0\0WEBPVP8 ", 16);

// Writes an image file of exactly `size` bytes starting with `head` (sparse, so large sizes are cheap).
fs::path image(const fs::path& path, const std::string& head, std::uintmax_t size = 64) {
  test::write_file(path, head);
  // resize_file fills up with zeros without writing them, which keeps a 50 MiB file cheap. It also
  // truncates, so a size below the head's length would cut the signature.
  fs::resize_file(path, size);
  return path;
}

// Reads the settings directly, so the tests see the stored value and not what a command makes of
// it.
std::string stored_background(AppFixture& f) { return settings::load(*f.db)->theme_background; }

std::vector<std::string> backgrounds(AppFixture& f) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a backgrounds folder that does not exist yet gives an empty list instead
  // of an exception.
  for (const auto& e : fs::directory_iterator(f.dir.path() / "backgrounds", ec)) out.push_back(e.path().filename());
  // Directory order is unspecified, so the names are sorted to make comparisons stable.
  std::sort(out.begin(), out.end());
  return out;
}

Json set_custom(const fs::path& p) { return Json{{"path", p.string()}}; }

}  // namespace

TEST(SettingsGet, AnswersTheRecordAndRecordsADatabaseFailure) {
  AppFixture f;
  auto a = f.call("settings_get");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value, settings::to_json(*settings::load(*f.db)));
  // The order of the keys in the answer is fixed, and the accent comes first.
  EXPECT_EQ(a.value.begin().key(), "theme_accent");
  EXPECT_EQ(a.value["theme_background"], "default");

  // A value stored as a BLOB is no failure: that key answers its default.
  f.exec("INSERT OR REPLACE INTO settings VALUES ('machine_name', x'fffe62696e', 1), ('library_sort', 'playtime', 1)");
  a = f.call("settings_get");
  ASSERT_TRUE(a.ok) << a;
  EXPECT_EQ(a.value["machine_name"], nullptr);
  EXPECT_EQ(a.value["library_sort"], "playtime");

  f.exec("DROP TABLE settings");
  EXPECT_EQ(f.call("settings_get"), rejected("db_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"db_error@settings_store"});
}

TEST(SettingsSet, RefusalsAreRecordedAndChangeNothing) {
  // invalid_value is for a known key with a value it does not take: values are case-sensitive, and
  // "custom:" backgrounds can't be set this way. unknown_key also covers steam_direct_updates,
  // which is a real setting but not one this command may change.
  struct Case {
    const char* key;
    const char* value;
    const char* code;
  } cases[] = {
      {"lighting_trigger", "game", "invalid_value"},   {"launch_at_login", "yes", "invalid_value"},
      {"theme_accent", "Sky", "invalid_value"},        {"theme_background", "custom:x.png", "invalid_value"},
      {"steam_direct_updates", "1", "unknown_key"},    {"remote_enabled", "1", "unknown_key"},
      {"default_machine_name", "box", "unknown_key"},  {"", "", "unknown_key"},
  };
  AppFixture f;
  const Json before = f.call("settings_get").value;
  std::vector<std::string> want;
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("settings_set", Json{{"key", c.key}, {"value", c.value}}), rejected(c.code)) << c.key;
    want.push_back(std::string(c.code) + "@settings_store");
  }
  EXPECT_EQ(f.call("settings_get").value, before);
  EXPECT_EQ(f.records(), want);
  // The refused "yes" for launch_at_login must not reach the system: autostart was neither changed
  // nor even queried.
  EXPECT_EQ(f.shell.autostart.enable_calls + f.shell.autostart.disable_calls + f.shell.autostart.is_enabled_calls, 0);
  // Argument failures are the dispatcher's texts and are not recorded.
  EXPECT_EQ(f.call("settings_set", Json{{"key", "theme_accent"}}),
            rejected("command settings_set missing required key value"));
  // The count is unchanged, so the missing argument added no record.
  EXPECT_EQ(f.records().size(), want.size());
}

TEST(SettingsSet, StoresAcceptedValues) {
  AppFixture f;
  // The spaces around the machine name are stored as given; nothing is trimmed on the way in.
  for (const auto& [k, v] : {std::pair{"theme_accent", "rose"}, {"lighting_trigger", "launch"},
                             {"theme_background", "default"}, {"machine_name", "  Den PC  "}}) {
    EXPECT_EQ(f.call("settings_set", Json{{"key", k}, {"value", v}}), ok(nullptr)) << k;
    EXPECT_EQ(*settings::read(*f.db, k), std::optional<std::string>(v));
  }
  EXPECT_TRUE(f.records().empty());
}

TEST(SettingsSet, LaunchAtLoginFollowsTheStoredValue) {
  AppFixture f;
  auto set = [&](const char* v) { return f.call("settings_set", Json{{"key", "launch_at_login"}, {"value", v}}); };
  // Off while already off: asked, not disabled.
  EXPECT_EQ(set("0"), ok(nullptr));
  // Switching off first asks for the current state and calls disable only if autostart is on.
  EXPECT_EQ(f.shell.autostart.is_enabled_calls, 1);
  EXPECT_EQ(f.shell.autostart.disable_calls, 0);
  EXPECT_EQ(set("1"), ok(nullptr));
  EXPECT_EQ(f.shell.autostart.enable_calls, 1);
  EXPECT_TRUE(*f.shell.autostart_is_enabled());
  EXPECT_EQ(set("1"), ok(nullptr));  // enable is asked for whatever the state
  EXPECT_EQ(f.shell.autostart.enable_calls, 2);
  EXPECT_EQ(set("0"), ok(nullptr));
  // This time autostart was on, so the same request does reach disable.
  EXPECT_EQ(f.shell.autostart.disable_calls, 1);
  EXPECT_FALSE(*f.shell.autostart_is_enabled());
  EXPECT_TRUE(f.records().empty());
}

TEST(SettingsSet, StartAtLoginFailuresAreRecordedButNotAnswered) {
  AppFixture f;
  f.shell.set_autostart_error("no autostart folder");
  EXPECT_EQ(f.call("settings_set", Json{{"key", "launch_at_login"}, {"value", "1"}}), ok(nullptr));
  // The value is stored even though the system refused, so the setting and the real autostart
  // state can differ after a failure.
  EXPECT_EQ(*settings::read(*f.db, "launch_at_login"), std::optional<std::string>("1"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"launch_at_login_error@tray"});
  // A failing state query on the way off is dropped silently.
  EXPECT_EQ(f.call("settings_set", Json{{"key", "launch_at_login"}, {"value", "0"}}), ok(nullptr));
  EXPECT_EQ(f.records().size(), 1u);
  // The error set above is still in force, so the query fails and disable is never reached.
  EXPECT_EQ(f.shell.autostart.disable_calls, 0);
}

TEST(CustomBackground, SetStoresANewUuidNameAndACopy) {
  AppFixture f;
  // The upper-case extension checks that the copy gets a lower-case ".jpg". The 5000 bytes, far
  // more than the signature, show that the whole file is copied.
  const auto src = image(f.dir.path() / "pics" / "Sunset.JPG", JPEG, 5000);
  EXPECT_EQ(f.call("theme_background_set_custom", set_custom(src)), ok(nullptr));
  const std::string value = stored_background(f);
  // A random UUID, version 4: the third group starts with 4 and the fourth with 8, 9, a or b.
  static const std::regex form("custom:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg");
  EXPECT_TRUE(std::regex_match(value, form)) << value;
  // "custom:" is seven characters long, so substr(7) leaves the file name.
  const fs::path copy = f.dir.path() / "backgrounds" / value.substr(7);
  EXPECT_EQ(test::read_file(copy), test::read_file(src));
  EXPECT_EQ(backgrounds(f), std::vector<std::string>{value.substr(7)});
  EXPECT_EQ(f.call("theme_background_path"), ok(copy.string()));
  EXPECT_TRUE(f.records().empty());
}

TEST(CustomBackground, ExtensionsAndSignatures) {
  // The extension is taken after the last dot, then trimmed and compared in any letter case, so
  // "d. PNG " passes. ".png" is a name without an extension. The content has to match as well:
  // JPEG bytes in g.png are refused although both formats are supported.
  struct Case {
    const char* name;
    const std::string* head;
    const char* answer;  // null: accepted
  } cases[] = {
      {"a.png", &PNG, nullptr},          {"b.jpeg", &JPEG, nullptr},  {"c.webp", &WEBP, nullptr},
      {"d. PNG ", &PNG, nullptr},        {"e.tar.png", &PNG, nullptr}, {"f.gif", &PNG, "background_unsupported_format"},
      {"noext", &PNG, "background_unsupported_format"}, {".png", &PNG, "background_unsupported_format"},
      {"g.png", &JPEG, "background_unsupported_format"}, {"h.jpg", &PNG, "background_unsupported_format"},
      {"i.webp", &PNG, "background_unsupported_format"},
  };
  AppFixture f;
  std::vector<std::string> want_records;
  for (const auto& c : cases) {
    const auto src = image(f.dir.path() / "in" / c.name, *c.head);
    auto a = f.call("theme_background_set_custom", set_custom(src));
    if (c.answer) {
      EXPECT_EQ(a, rejected(c.answer)) << c.name;
      want_records.push_back(std::string(c.answer) + "@background_store");
      // A refused image leaves no partial copy behind.
      EXPECT_TRUE(backgrounds(f).empty()) << c.name;
    } else {
      EXPECT_EQ(a, ok(nullptr)) << c.name;
      EXPECT_EQ(backgrounds(f).size(), 1u) << c.name;
      // Cleared after an accepted case, so the next one starts from an empty folder and its count
      // of one means its own file.
      EXPECT_EQ(f.call("theme_background_clear"), ok(nullptr));
    }
  }
  EXPECT_EQ(f.records(), want_records);
}

TEST(CustomBackground, SizeLimitIsFiftyMebibytesInclusive) {
  AppFixture f;
  const auto at_limit = image(f.dir.path() / "in" / "max.png", PNG, commands::MAX_BACKGROUND_BYTES);
  EXPECT_EQ(f.call("theme_background_set_custom", set_custom(at_limit)), ok(nullptr));
  const std::string kept = stored_background(f);
  EXPECT_EQ(fs::file_size(f.dir.path() / "backgrounds" / kept.substr(7)), commands::MAX_BACKGROUND_BYTES);

  // One byte over the limit, with a valid signature, so size is the only reason to refuse it.
  const auto over = image(f.dir.path() / "in" / "over.png", PNG, commands::MAX_BACKGROUND_BYTES + 1);
  EXPECT_EQ(f.call("theme_background_set_custom", set_custom(over)), rejected("background_too_large"));
  // The refusal comes without touching the image accepted before it.
  EXPECT_EQ(stored_background(f), kept);
  EXPECT_EQ(backgrounds(f), std::vector<std::string>{kept.substr(7)});
  EXPECT_EQ(f.records(), std::vector<std::string>{"background_too_large@background_store"});
}

TEST(CustomBackground, ARefusedImageKeepsTheCurrentOne) {
  AppFixture f;
  ASSERT_EQ(f.call("theme_background_set_custom", set_custom(image(f.dir.path() / "in" / "ok.webp", WEBP))),
            ok(nullptr));
  const std::string current = stored_background(f);
  const fs::path current_file = f.dir.path() / "backgrounds" / current.substr(7);
  const std::string current_bytes = test::read_file(current_file);

  const fs::path fifo = f.dir.path() / "in" / "pipe.png";
  // Opening a pipe for reading normally waits for a writer, and here none comes, so a plain open
  // would hang the test. mkfifo also needs the "in" folder, which the first image has already
  // created.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(f.dir.path() / "in" / "folder.png");
  // empty.png has an accepted extension but no bytes to recognise. The last path is built with an
  // explicit length to keep its NUL: its text ends in .png, but the system would open "secret",
  // which does hold PNG bytes.
  struct Case {
    fs::path path;
    const char* code;
  } cases[] = {
      {image(f.dir.path() / "in" / "anim.gif", PNG), "background_unsupported_format"},
      {image(f.dir.path() / "in" / "fake.png", "GIF89a"), "background_unsupported_format"},
      {image(f.dir.path() / "in" / "empty.png", "", 0), "background_unsupported_format"},
      {image(f.dir.path() / "in" / "big.png", PNG, commands::MAX_BACKGROUND_BYTES + 1), "background_too_large"},
      {f.dir.path() / "in" / "missing.png", "background_io_error"},
      {f.dir.path() / "in" / "folder.png", "background_io_error"},
      {fifo, "background_io_error"},
      // The open would see only the text before the NUL: a file that is not offered.
      {fs::path(image(f.dir.path() / "in" / "secret", PNG).string() + std::string("\0.png", 5)), "background_io_error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("theme_background_set_custom", set_custom(c.path)), rejected(c.code)) << c.path;
    EXPECT_EQ(stored_background(f), current) << c.path;
    // Comparing the bytes as well as the name catches a refusal that overwrites the current file
    // in place.
    EXPECT_EQ(test::read_file(current_file), current_bytes) << c.path;
    EXPECT_EQ(backgrounds(f), std::vector<std::string>{current.substr(7)}) << c.path;
  }
  EXPECT_EQ(f.call("theme_background_path"), ok(current_file.string()));
}

TEST(CustomBackground, SettingTwiceKeepsOneFileAndClearLeavesNone) {
  AppFixture f;
  ASSERT_EQ(f.call("theme_background_set_custom", set_custom(image(f.dir.path() / "a.png", PNG))), ok(nullptr));
  const std::string first = stored_background(f);
  ASSERT_EQ(f.call("theme_background_set_custom", set_custom(image(f.dir.path() / "b.jpg", JPEG))), ok(nullptr));
  const std::string second = stored_background(f);
  // Setting an image always makes a new name, so the value changes even when a background was set
  // before.
  EXPECT_NE(first, second);
  // The previous copy is deleted once it is replaced, so files do not pile up.
  EXPECT_EQ(backgrounds(f), std::vector<std::string>{second.substr(7)});

  EXPECT_EQ(f.call("theme_background_clear"), ok(nullptr));
  EXPECT_EQ(stored_background(f), "default");
  EXPECT_TRUE(backgrounds(f).empty());
  EXPECT_EQ(f.call("theme_background_path"), ok(nullptr));
  EXPECT_EQ(f.call("theme_background_clear"), ok(nullptr));  // nothing to delete is fine
  EXPECT_TRUE(f.records().empty());
}

TEST(CustomBackground, PathIsNullForDefaultAndForADeletedFile) {
  AppFixture f;
  EXPECT_EQ(f.call("theme_background_path"), ok(nullptr));
  ASSERT_EQ(f.call("theme_background_set_custom", set_custom(image(f.dir.path() / "a.png", PNG))), ok(nullptr));
  // Removed behind the settings' back: the stored value still names the file, yet the path answers
  // null instead of pointing at nothing.
  fs::remove(f.dir.path() / "backgrounds" / stored_background(f).substr(7));
  EXPECT_EQ(f.call("theme_background_path"), ok(nullptr));
}

TEST(CustomBackground, NoDataFolderAnswersTheLongText) {
  test::TempDir dir;
  test::FakeShell shell;  // no data folder
  AppHandle app(shell);
  // The database works, so the answers below can only come from the missing data folder.
  app.manage(test::DbFixture::open_db(dir.path()));
  // The log is state shared by the whole process; it is cleared here and again at the end, before
  // the temporary folder goes away.
  error_log::testing::reset();
  fs::create_directories(dir.path() / "logs");
  error_log::init(dir.path() / "logs", "00000000-0000-4000-8000-000000000000");
  for (const char* name : {"theme_background_set_custom", "theme_background_clear", "theme_background_path",
                           "error_log_reveal"}) {
    Json answer;
    // Built by hand because this test does without AppFixture. The lambda captures `answer` by
    // reference, and it is read right after invoke_handler, so the reply has to arrive within that
    // call.
    commands::Invoke inv{name, Json{{"path", "/x.png"}}, "main", &app,
                         commands::Responder([&](bool ok, Json v) {
                           EXPECT_FALSE(ok);
                           answer = std::move(v);
                         })};
    ASSERT_TRUE(commands::invoke_handler(inv));
    EXPECT_EQ(answer, Json("app_data_dir_error: no application data folder")) << name;
  }
  EXPECT_NE(test::read_file(dir.path() / "logs" / "error.log").find(R"("module":"app")"), std::string::npos);
  error_log::testing::reset();
}

TEST(BackgroundFileName, Forms) {
  using commands::background_file_name;
  // The outer result is for malformed values and the inner optional for values that name no file.
  // The prefix "custom:" is matched with its colon and in lower case; anything else counts as no
  // custom image.
  EXPECT_EQ(*background_file_name("default"), std::nullopt);
  EXPECT_EQ(*background_file_name("custom"), std::nullopt);
  EXPECT_EQ(*background_file_name("CUSTOM:0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e.png"), std::nullopt);
  EXPECT_EQ(*background_file_name("custom:0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e.png"),
            "0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e.png");
  // A UUID without hyphens and in capitals is accepted too, and is returned unchanged.
  EXPECT_EQ(*background_file_name("custom:0B0A4C448F5E4A579C1C3F4A5B6C7D8E.webp"),
            "0B0A4C448F5E4A579C1C3F4A5B6C7D8E.webp");
  // Once the prefix matches, the rest has to be a UUID and a lower-case supported extension. That
  // keeps "../" out of the path that is built from the name.
  for (const char* bad : {"custom:", "custom:../../etc/passwd.png", "custom:0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e",
                          "custom:0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e.PNG",
                          "custom:0b0a4c44-8f5e-4a57-9c1c-3f4a5b6c7d8e.gif"}) {
    auto r = background_file_name(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(commands::code(r.error()), "background_malformed_value");
  }
}

TEST(ErrorLogReveal, CreatesTheLogsFolderAndShowsIt) {
  // Without the log the folder does not exist yet, so the command itself has to create it.
  AppFixture f(/*with_log=*/false);
  EXPECT_FALSE(fs::exists(f.dir.path() / "logs"));
  EXPECT_EQ(f.call("error_log_reveal"), ok(nullptr));
  EXPECT_TRUE(fs::is_directory(f.dir.path() / "logs"));
  EXPECT_EQ(f.shell.revealed(), std::vector<fs::path>{f.dir.path() / "logs"});
}

TEST(ErrorLogReveal, FailuresAnswerTheirCode) {
  AppFixture f;
  f.shell.set_fail_open(true);
  EXPECT_EQ(f.call("error_log_reveal"), rejected("error_log_reveal_error"));
  EXPECT_EQ(f.records(), std::vector<std::string>{"error_log_reveal_error@error_log"});

  AppFixture g(/*with_log=*/false);
  // A plain file has the folder's name, so the folder can't be created; the command stops there
  // and the shell is not asked to show anything.
  test::write_file(g.dir.path() / "logs", "a file where the folder should be");
  EXPECT_EQ(g.call("error_log_reveal"), rejected("error_log_reveal_error"));
  EXPECT_TRUE(g.shell.revealed().empty());
}
