// The error log: its file lines, rotation and the throttled report upload
// against a loopback server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "error_log/testing.hpp"
#include "error_report/error_report.hpp"
#include "key_store/key_store.hpp"
#include "settings/settings.hpp"
#include "support/fake_shell.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
namespace fs = std::filesystem;
using qm::test::read_file;
using qm::test::TempDir;
using qm::test::write_file;

namespace {

// The id handed to init; the tests look for it in the log line's client_id and in the x-client-id
// header of an upload.
const std::string kClient = "0b6f4c1e-3f5a-4d2b-9c7e-1a2b3c4d5e6f";

// Splits at line feeds. A closing line feed adds no empty line, while a last piece without one
// still counts: "a\nb\n" and "a\nb" both give two lines, "a\n\nb" gives three with an empty one
// between.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    if (nl == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The log is state of the whole process, so the fixture resets it on both sides of a test. SetUp
// leaves it off: a test calls on() itself, which also lets it record before init.
class ErrorLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // init counts only once, so without this reset an earlier test's init would make on() do
    // nothing and the lines would go to its folder.
    error_log::testing::reset();
    logs = dir / "logs";
    fs::create_directories(logs);
  }
  void TearDown() override {
    // An upload can outlast the record call that started it. It is waited for here, before the log
    // is reset and the fixture's members are destroyed.
    EXPECT_TRUE(error_log::testing::wait_for_uploads(std::chrono::seconds(20)));
    error_log::testing::reset();
  }
  // Number 0 is the file being written, 1 the one rotated last; a higher number is an older file.
  fs::path log_file(int n = 0) const {
    return n == 0 ? logs / "error.log" : logs / ("error.log." + std::to_string(n));
  }
  void on() { error_log::init(logs, kClient, error_report::uploader(app)); }

  TempDir dir;
  fs::path logs;
  // Declared before app, which is built from it: members are initialised in the order of
  // declaration and destroyed in reverse.
  qm::test::FakeShell shell;
  AppHandle app{shell};
};

// The upload path: a managed database, a stored key, the maker's API on loopback.
class ErrorUpload : public ErrorLog {
 protected:
  // Puts in place what an upload needs: a database that allows it, a key for the authorization
  // header, a route that answers 204 and an endpoint pointing at the loopback server. The log goes
  // on last, once these are ready.
  void SetUp() override {
    ErrorLog::SetUp();
    auto conn = db::open(dir.path());
    ASSERT_TRUE(conn);
    database = std::make_shared<db::Db>(std::move(*conn));
    app.manage<db::Db>(database);
    // Secrets stay in memory for the test. The cache is emptied next, so no key of an earlier test
    // remains, and then filled with the one the header check expects.
    key_store::set_backend_for_tests(std::make_shared<platform::MemorySecretBackend>());
    key_store::reset_cache_for_tests();
    key_store::set_cached_steam_api_key("STEAMKEY123");
    server.route("POST", "/quillmarsh/error", test::Reply::text(204, ""));
    // A changed copy of the current endpoints is set, so the addresses other than this one stay as
    // they were.
    auto e = endpoints::current();
    e.hestmoor_api = server.base_url();
    endpoints::set(e);
    on();
  }
  void TearDown() override {
    // The base goes first because it waits for the uploads, which may still read the endpoint and
    // the key; only then are those put back.
    ErrorLog::TearDown();
    endpoints::reset();
    key_store::set_backend_for_tests(nullptr);
    key_store::reset_cache_for_tests();
  }
  // Records from a thread of the task runtime and waits for any upload it starts.
  void record_on_runtime(std::string code, std::string module) {
    // Two waits are needed. The promise tells that record has returned, so an upload it started is
    // under way by the time wait_for_uploads looks; asking earlier could find nothing to wait for.
    std::promise<void> done;
    runtime::global().spawn([&] {
      error_log::record(code, module);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(error_log::testing::wait_for_uploads(std::chrono::seconds(20)));
  }
  // Works after on() as well: the setting is looked up when something is recorded, not fixed at
  // init.
  void opt_out(bool out) { ASSERT_TRUE(settings::put(*database, "error_log_opt_out", out ? "1" : "0", 1)); }

  test::HttpServer server;
  std::shared_ptr<db::Db> database;
};

}  // namespace

TEST(ErrorLogTime, ReportedAtIsUtcWithWholeSeconds) {
  // The edges of the calendar: a negative time is held at the epoch, 2000 has a 29 February, and
  // 2100 has none, so 59 days after its New Year it is already 1 March.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-5, "1970-01-01T00:00:00Z"},
      {946684799, "1999-12-31T23:59:59Z"},  {951868799, "2000-02-29T23:59:59Z"},
      {1735648496, "2024-12-31T12:34:56Z"}, {4107542400, "2100-03-01T00:00:00Z"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(error_log::format_utc(secs), text) << secs;
}

TEST_F(ErrorLog, WritesOneCompactLineWithSortedKeys) {
  on();
  // The record's own second is unknown, so it is held between two readings of the clock and then
  // put into the expected line.
  const auto t0 = clock::unix_now_secs();
  error_log::record("db_error", "library");
  const auto t1 = clock::unix_now_secs();

  const auto text = read_file(log_file());
  const auto at = text.rfind("\"timestamp\":");
  ASSERT_NE(at, std::string::npos) << text;
  // The marker with its quotes and colon is 12 characters long. stoll reads the digits after it
  // and stops at the closing brace.
  const auto ts = std::stoll(text.substr(at + 12));
  EXPECT_GE(ts, t0);
  EXPECT_LE(ts, t1);
  // The whole text is compared, so this also fixes the alphabetical key order, the absence of
  // spaces and the single line feed at the end.
  EXPECT_EQ(text, R"({"app_version":"0.6.0","client_id":")" + kClient +
                      R"(","error_code":"db_error","module":"library","os":"linux","timestamp":)" +
                      std::to_string(ts) + "}\n");

  // Outside text stays inside its JSON string: still one line per record.
  error_log::record("bad\"\ncode", "lib\\rary");
  // The code holds a real line feed. Written raw it would split the record and give three lines;
  // escaped, it leaves two and parses back to the same text.
  const auto lines = lines_of(read_file(log_file()));
  ASSERT_EQ(lines.size(), 2u);
  auto j = parse_json(lines[1]);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["error_code"], "bad\"\ncode");
  EXPECT_EQ((*j)["module"], "lib\\rary");
}

TEST_F(ErrorLog, OffBeforeInitAndAfterPoisoningAndInitOnlyOnce) {
  error_log::record("db_error", "library");  // before init: dropped
  on();
  TempDir other;
  error_log::init(other.path(), "another-client");  // ignored
  // init alone creates no file; the first record does.
  EXPECT_FALSE(fs::exists(log_file()));
  error_log::record("db_error", "library");
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
  // The client id in the line is that of the first init, so the second changed neither the folder
  // nor the id.
  EXPECT_NE(read_file(log_file()).find(kClient), std::string::npos);
  EXPECT_TRUE(fs::is_empty(other.path()));

  error_log::testing::poison();
  error_log::record("db_error", "library");
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
}

// In the log file's place something that is not a regular file: the record
// is dropped, at once, and nothing is written through it.
TEST_F(ErrorLog, OnlyARegularFileIsWrittenAndRecordingNeverWaits) {
  on();
  const fs::path outside = dir / "elsewhere.txt";
  write_file(outside, "kept\n");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Open only in the case with a reader, -1 otherwise; the end of the loop closes it and sets it
  // back.
  int reader = -1;
  const Case cases[] = {
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0); }},
      {"a FIFO with a reader that never reads",
       [&] {
         ASSERT_EQ(::mkfifo(log_file().c_str(), 0600), 0);
         // With O_NONBLOCK the read end opens at once though no writer is there yet; a plain open
         // would wait for one.
         reader = ::open(log_file().c_str(), O_RDONLY | O_NONBLOCK);
         ASSERT_GE(reader, 0);
       }},
      {"a link to another file", [&] { fs::create_symlink(outside, log_file()); }},
      {"a folder", [&] { fs::create_directory(log_file()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left, whether FIFO, link or folder. For a link this removes the
    // link and not the file it points to.
    fs::remove_all(log_file());
    c.make();
    // Recording runs on a thread of its own, so a blocked write shows as a timeout instead of
    // hanging the test here.
    auto done = std::async(std::launch::async, [] { error_log::record("invalid_value", "settings_store"); });
    const bool answered = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(answered);
    // The future of std::async waits in its destructor, so a recorder still blocked would hang the
    // loop unless it is let go first.
    if (!answered) {
      // Lets a writer blocked on the FIFO go, so the test can end.
      const int unblock = ::open(log_file().c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (unblock >= 0) ::close(unblock);
    }
    if (reader >= 0) {
      char buf[256];
      // read gives 0 when no writer holds the FIFO open and -1 when one does but has written
      // nothing; a positive count would mean that bytes of the record got in.
      EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing came through
      ::close(reader);
      reader = -1;
    }
    EXPECT_EQ(read_file(outside), "kept\n");
  }
  // A regular file again: the next record is written.
  fs::remove_all(log_file());
  error_log::record("db_error", "library");
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
}

TEST_F(ErrorLog, RotatesFromExactlyOneMebibyte) {
  on();
  // One byte below the limit and exactly on it. The size is checked before the line is added, so
  // 1,048,575 bytes still take the record, while 1,048,576 bytes are moved to error.log.1 first.
  for (const std::uintmax_t size : {std::uintmax_t{1'048'575}, std::uintmax_t{1'048'576}}) {
    SCOPED_TRACE(size);
    // Also removes an error.log.1, which would spoil the check that the smaller size does not
    // rotate.
    fs::remove_all(logs);
    fs::create_directories(logs);
    write_file(log_file(), std::string(size, 'x'));
    error_log::record("db_error", "library");
    if (size < error_log::ROTATE_AT_BYTES) {
      EXPECT_FALSE(fs::exists(log_file(1)));
      EXPECT_GT(fs::file_size(log_file()), error_log::ROTATE_AT_BYTES);  // may end above 1 MiB
    } else {
      EXPECT_EQ(fs::file_size(log_file(1)), size);
      EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
      // The filler is made of x, so a leading brace shows that the new file starts with the
      // record.
      EXPECT_EQ(read_file(log_file()).front(), '{');
    }
  }
}

TEST_F(ErrorLog, RotationShiftsKeepsFiveAndSkipsGaps) {
  on();
  const std::string big(error_log::ROTATE_AT_BYTES, 'c');
  {
    SCOPED_TRACE("all five present");
    // Each old file holds its own number, so the checks can follow it: old1 moves to number 2,
    // old4 to number 5, and old5 is dropped.
    for (int n = 1; n <= 5; ++n) write_file(log_file(n), "old" + std::to_string(n));
    write_file(log_file(), big);
    error_log::record("db_error", "library");
    EXPECT_EQ(read_file(log_file(1)), big);
    for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(log_file(n)), "old" + std::to_string(n - 1));
    EXPECT_FALSE(fs::exists(log_file(6)));
    EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
  }
  {
    SCOPED_TRACE("only the current file and number 2");
    fs::remove_all(logs);
    fs::create_directories(logs);
    // Number 1 is missing. The file at 2 still moves to 3 and the current one to 1, which leaves a
    // gap at 2.
    write_file(log_file(2), "two");
    write_file(log_file(), big);
    error_log::record("db_error", "library");
    EXPECT_EQ(read_file(log_file(1)), big);
    EXPECT_FALSE(fs::exists(log_file(2)));
    EXPECT_EQ(read_file(log_file(3)), "two");
    EXPECT_FALSE(fs::exists(log_file(4)));
    EXPECT_EQ(lines_of(read_file(log_file())).size(), 1u);
  }
}

// A final rename that keeps failing must not shift out another old file at
// every record, and the records must still reach the file.
TEST_F(ErrorLog, FailingRotationBacksOffAndKeepsTheLines) {
  on();
  // Counts the moves of error.log itself, the last step of a rotation, and so the attempts to
  // rotate.
  int final_renames = 0;
  // Only the move of error.log fails. The older files are really renamed, so the test sees what a
  // half-done rotation leaves behind.
  error_log::testing::set_rename([&](const fs::path& from, const fs::path& to) -> std::error_code {
    if (from.filename() == "error.log") {
      ++final_renames;
      return std::make_error_code(std::errc::permission_denied);
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  });
  for (int n = 1; n <= 5; ++n) write_file(log_file(n), "old" + std::to_string(n));
  const std::string big(error_log::ROTATE_AT_BYTES, 'c');
  write_file(log_file(), big);

  // The first failure shifts once (old5 goes, as a rotation does) ...
  error_log::record("db_error", "first");
  EXPECT_EQ(final_renames, 1);
  // old1 has moved on to number 2, and the current file never arrived in its place.
  EXPECT_FALSE(fs::exists(log_file(1)));
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(log_file(n)), "old" + std::to_string(n - 1));
  // ... then records append without rotating again.
  error_log::record("db_error", "second");
  error_log::record("db_error", "third");
  EXPECT_EQ(final_renames, 1);
  // A second attempt would have pushed old4 out of number 5; the files stand as after the first.
  for (int n = 2; n <= 5; ++n) EXPECT_EQ(read_file(log_file(n)), "old" + std::to_string(n - 1));
  auto text = read_file(log_file());
  ASSERT_EQ(text.substr(0, big.size()), big);
  // The filler has no line feed, so what follows it is cut off by length before it is split into
  // lines.
  auto lines = lines_of(text.substr(big.size()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"first\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"third\""), std::string::npos);

  // After a while, one more attempt.
  error_log::testing::advance_clock(error_log::ROTATION_RETRY_AFTER);
  error_log::record("db_error", "fourth");
  EXPECT_EQ(final_renames, 2);
  // The failed second attempt starts the waiting time anew, so this record only appends.
  error_log::record("db_error", "fifth");
  EXPECT_EQ(final_renames, 2);

  // Once the file changes size behind the log's back, rotation is tried at
  // the next record, and now it works.
  error_log::testing::set_rename(nullptr);
  {
    // The clock is not moved here: the changed size alone ends the waiting.
    std::ofstream f(log_file(), std::ios::app);
    f << "x\n";
  }
  const auto before = fs::file_size(log_file());
  error_log::record("db_error", "sixth");
  // The rotated file has the size measured before the record, so the sixth line went to the new
  // file and not to the old one.
  EXPECT_EQ(fs::file_size(log_file(1)), before);
  const auto fresh = lines_of(read_file(log_file()));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_NE(fresh[0].find("\"sixth\""), std::string::npos);
}

TEST_F(ErrorUpload, SendsReportWithHeadersAndBodyInOrder) {
  const auto t0 = clock::unix_now_secs();
  record_on_runtime("db_error", "library");
  const auto t1 = clock::unix_now_secs();
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/quillmarsh/error");

  // Only the three headers set for the report are collected, since the HTTP client may add its own
  // between them; their order among themselves is what counts.
  std::vector<std::string> ours;
  for (const auto& [name, value] : r.headers)
    if (name == "authorization" || name == "x-client-id" || name == "content-type") ours.push_back(name);
  EXPECT_EQ(ours, (std::vector<std::string>{"authorization", "x-client-id", "content-type"}));
  EXPECT_TRUE(r.header("authorization") == "Bearer STEAMKEY123");
  EXPECT_EQ(r.header("x-client-id"), kClient);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("user-agent"), "quillmarsh/0.6.0");

  const std::string marker = "\"reported_at\":\"";
  const auto at = r.body.find(marker);
  ASSERT_NE(at, std::string::npos) << r.body;
  const std::string reported = r.body.substr(at + marker.size(), 20);  // "YYYY-MM-DDTHH:MM:SSZ"
  // Times in this form have a fixed width with the largest unit first, so comparing them as
  // strings compares them as times.
  EXPECT_GE(reported, error_log::format_utc(t0));
  EXPECT_LE(reported, error_log::format_utc(t1));
  // Unlike the log line, the body has no client id, which travels in a header, and it gives the
  // time as text.
  EXPECT_EQ(r.body, R"({"error_code":"db_error","module":"library","app_version":"0.6.0","os":"linux","reported_at":")" +
                        reported + "\"}");
}

TEST_F(ErrorUpload, AtMostOncePerCodeEvery300Seconds) {
  record_on_runtime("db_error", "library");
  record_on_runtime("db_error", "metadata");  // same code, other module: held back
  EXPECT_EQ(server.request_count(), 1u);
  // The limit holds back the upload only: both records are in the file though one report was sent.
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 2u);

  record_on_runtime("network_error", "library");  // another code is not held back
  EXPECT_EQ(server.request_count(), 2u);

  // The log's clock is the real one plus what the test adds, so the real
  // time the records above took (long under the sanitizers) counts too:
  // 299 s leaves a second for it.
  error_log::testing::advance_clock(std::chrono::seconds(299));
  record_on_runtime("db_error", "library");  // 299 s: still within
  EXPECT_EQ(server.request_count(), 2u);
  // Together with the 299 s above the clock has now moved the full 300 s since the first report,
  // so the code may be sent again.
  error_log::testing::advance_clock(std::chrono::seconds(1));
  record_on_runtime("db_error", "library");
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 5u);
}

TEST_F(ErrorUpload, NothingSentWhenOptedOutWithoutKeyOrOffTheRuntime) {
  opt_out(true);
  // Each condition below gets a code of its own, so a missing report cannot be put down to the 300
  // s limit of an earlier one.
  record_on_runtime("a_error", "library");
  EXPECT_EQ(server.request_count(), 0u);
  opt_out(false);
  record_on_runtime("a_error", "library");  // the opted-out record used up the 300 s
  EXPECT_EQ(server.request_count(), 0u);

  key_store::set_cached_steam_api_key(std::nullopt);
  record_on_runtime("b_error", "library");
  EXPECT_EQ(server.request_count(), 0u);
  key_store::set_cached_steam_api_key("STEAMKEY123");

  // A plain thread does not belong to the task runtime, so its record is written to the file but
  // starts no upload.
  std::thread plain([] { error_log::record("c_error", "lighting"); });
  plain.join();
  ASSERT_TRUE(error_log::testing::wait_for_uploads(std::chrono::seconds(20)));
  EXPECT_EQ(server.request_count(), 0u);

  record_on_runtime("d_error", "library");  // and the path does work
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(lines_of(read_file(log_file())).size(), 5u);  // every record was written
}

// Endpoint, key and runtime thread are all in place here; only the database is not managed by the
// app. The upload then gives up, and the line is written all the same.
TEST_F(ErrorLog, UploadStopsWhenTheDatabaseIsNotManaged) {
  test::HttpServer server;
  auto e = endpoints::current();
  e.hestmoor_api = server.base_url();
  endpoints::set(e);
  key_store::set_cached_steam_api_key("STEAMKEY123");
  on();
  std::promise<void> done;
  runtime::global().spawn([&] {
    error_log::record("db_error", "library");
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(error_log::testing::wait_for_uploads(std::chrono::seconds(20)));
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(fs::exists(log_file()));
  // This test uses the plain fixture, whose TearDown does not touch the endpoint or the key, so it
  // puts them back itself.
  endpoints::reset();
  key_store::reset_cache_for_tests();
}
