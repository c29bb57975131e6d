/*
 * Tests the updater from version comparison through feed parsing to a real install. The install
 * tests run a loopback HTTPS server that offers a feed and a package, and a temporary folder holds
 * the program to be replaced. The usual path is to serve a feed, call check, then pass the release
 * it found to download_and_install; some tests fill in a release by hand to reach the download
 * directly. After a refused install they check that the old program is intact and that nothing
 * else was left in its folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/minisign.hpp"
#include "updater/signing.hpp"
#include "updater/updater.hpp"

namespace {

using namespace qm::updater;
using qm::Json;
using qm::test::HttpServer;
using qm::test::Reply;

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string b64(const std::string& s) { return minisign::base64_encode(bytes(s)); }

TEST(UpdateVersions, OnlyANewerVersionIsOffered) {
  struct Case {
    const char* feed;
    const char* running;
    bool offered;
  };
  // Numbers compare as numbers, so 0.10.0 beats 0.9.9 and rc.10 beats rc.2. A pre-release ranks
  // below its own release, a numeric identifier ranks below a word (1 before alpha), and build
  // metadata doesn't count. Strings that aren't full three-part versions, such as v0.7.0 and 0.7,
  // are never offered.
  const Case cases[] = {
      {"0.6.0", "0.6.0", false},       {"0.6.1", "0.6.0", true},          {"0.10.0", "0.6.0", true},
      {"0.9.9", "0.10.0", false},      {"0.5.9", "0.6.0", false},         {"1.0.0", "0.6.0", true},
      {"0.7.0-rc.1", "0.7.0", false},  {"0.7.0", "0.7.0-rc.1", true},     {"0.7.0-rc.2", "0.7.0-rc.10", false},
      {"0.7.0-rc.1", "0.6.0", true},   {"0.6.0+build.5", "0.6.0", false}, {"0.7.0-alpha", "0.7.0-1", true},
      {"v0.7.0", "0.6.0", false},      {"0.7", "0.6.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer(c.feed, c.running), c.offered) << c.feed << " vs " << c.running;
}

Json feed_doc(const std::string& version, const std::string& url, const std::string& signature,
              const std::string& target = "linux-x86_64") {
  Json doc;
  doc["version"] = version;
  doc["notes"] = "Faster library scans";
  doc["pub_date"] = "2025-01-02T03:04:05Z";
  // Indexing creates the platforms object when it is first used, and the two name-value pairs
  // become an object under the target's name.
  doc["platforms"][target] = {{"url", url}, {"signature", signature}};
  return doc;
}

TEST(UpdateFeed, ReleaseDocumentIsReadStrictly) {
  // The result has two layers: the outer one holds an error if the document can't be used, the
  // inner one is empty if the document is fine but has nothing newer. Both must be checked before
  // the release is read.
  auto r = read_release(feed_doc("0.6.1", "https://h/p", "c2ln"), "0.6.0", "linux-x86_64");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version, "0.6.1");
  EXPECT_EQ((*r)->current_version, "0.6.0");
  EXPECT_EQ((*r)->notes, "Faster library scans");
  EXPECT_EQ((*r)->date, "2025-01-02T03:04:05Z");
  EXPECT_EQ((*r)->raw_json["platforms"]["linux-x86_64"]["url"], "https://h/p");

  // An equal version is a success without a release, not an error.
  auto same = read_release(feed_doc("0.6.0", "https://h/p", "c2ln"), "0.6.0", "linux-x86_64");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());

  struct Case {
    const char* name;
    Json doc;
    UpdaterError::Kind kind;
  };
  Json no_platforms = feed_doc("0.7.0", "https://h/p", "c2ln");
  // A missing platforms object makes the feed invalid, whereas one that lacks just the requested
  // target gives NoPlatform.
  no_platforms.erase("platforms");
  Json notes_number = feed_doc("0.7.0", "https://h/p", "c2ln");
  notes_number["notes"] = 3;
  const std::vector<Case> cases = {
      {"only another platform", feed_doc("0.7.0", "https://h/p", "c2ln", "windows-x86_64"),
       UpdaterError::Kind::NoPlatform},
      {"plain http package", feed_doc("0.7.0", "http://h/p", "c2ln"), UpdaterError::Kind::InsecureUrl},
      {"no signature", feed_doc("0.7.0", "https://h/p", ""), UpdaterError::Kind::InvalidFeed},
      {"bad version", feed_doc("seven", "https://h/p", "c2ln"), UpdaterError::Kind::InvalidFeed},
      {"no platforms", no_platforms, UpdaterError::Kind::InvalidFeed},
      {"notes not text", notes_number, UpdaterError::Kind::InvalidFeed},
      {"not an object", Json::array(), UpdaterError::Kind::InvalidFeed},
  };
  // The running version is 0.6.0 and the readable feed versions here are 0.7.0, so none of these
  // cases can end early as "nothing newer".
  for (const auto& c : cases) {
    auto e = read_release(c.doc, "0.6.0", "linux-x86_64");
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().kind, c.kind) << c.name;
  }
}

// A loopback HTTPS feed serving one package, and an "installed" program in a
// temporary folder that the update replaces.
class UpdateInstall : public ::testing::Test {
 protected:
  // Mode 0750 is an unusual one, so finding it again after an install shows the old program's mode
  // was carried over. The package literal is split after \x7f because the E that follows is a hex
  // digit and would be read as part of the escape. Its 17 bytes are that one byte plus 16
  // characters.
  void SetUp() override {
    exe = dir / "quillmarsh";
    qm::test::write_file(exe, "old program");
    ::chmod(exe.c_str(), 0750);
    package = std::string("\x7f" "ELF new program ", 17);
    // Brings the package to 200017 bytes. The pattern repeats every 251 bytes, which doesn't
    // divide evenly into power-of-two buffers, so a repeated or misplaced block would change the
    // content.
    for (int i = 0; i < 200000; ++i) package.push_back(static_cast<char>(i % 251));
    server.route("GET", "/pkg", Reply::text(200, package));
  }

  // Each call returns a fresh copy that a test can adjust before building its Updater. The URL
  // comes from the running server, so the server must exist first.
  Settings settings(std::string pubkey) {
    Settings s;
    s.endpoints = {server.url("/quillmarsh/updates/latest.json")};
    s.pubkey = std::move(pubkey);
    s.current_version = "0.6.0";
    s.target = "linux-x86_64";
    s.executable = exe;
    s.user_agent = "quillmarsh/0.6.0";
    // Supplies the test server's CA so that the client can accept its loopback HTTPS certificate.
    s.ca_pem_for_tests = HttpServer::ca_pem();
    return s;
  }

  // Call this before check. Calling it again replaces the earlier feed, which lets one test go
  // through several signatures.
  void serve_feed(const std::string& signature, const std::string& version = "0.6.1") {
    server.route("GET", "/quillmarsh/updates/latest.json",
                 Reply::json(qm::dump_json(feed_doc(version, server.url("/pkg"), signature))));
  }

  // Lists the names in the program's folder. Tests compare it with a single-entry list, so a
  // temporary download left there fails them, and the unspecified iteration order doesn't matter.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }

  qm::test::TempDir dir;
  HttpServer server{HttpServer::Scheme::Https};
  std::filesystem::path exe;
  std::string package;
  signing::KeyPair kp = signing::generate();
};

TEST_F(UpdateInstall, SignedPackageReplacesTheProgramWithProgress) {
  // Feeds carry the whole signature text in base64, hence the extra encoding around sign.
  serve_feed(b64(signing::sign(bytes(package), kp, "timestamp:1\tfile:quillmarsh")));
  Updater u(settings(signing::public_key_setting(kp)));

  auto found = u.check();
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.6.1");
  EXPECT_EQ((*found)->url, server.url("/pkg"));
  // The server is new for this test, so its first request is the feed request made by check.
  EXPECT_EQ(server.requests().at(0).header("user-agent"), "quillmarsh/0.6.0");

  std::vector<Progress> events;
  // The double dereference goes through the expected and then the optional, which the assertions
  // above have shown to be filled.
  auto done = u.download_and_install(**found, [&](const Progress& p) { events.push_back(p); });
  ASSERT_TRUE(done) << done.error().message;

  EXPECT_EQ(qm::test::read_file(exe), package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"quillmarsh"});

  // Started, at least one Chunk, and Finished. This has to hold before front and back are read
  // below.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().kind, Progress::Kind::Started);
  EXPECT_EQ(events.front().content_length, package.size());
  EXPECT_EQ(events.back().kind, Progress::Kind::Finished);
  std::size_t sum = 0;
  // Walks over what lies between the first and last events. Their lengths must add up to the full
  // 200017 bytes, so a chunk reported twice or not at all is noticed.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, Progress::Kind::Chunk);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, package.size());
}

TEST_F(UpdateInstall, BadlySignedPackagesNeverReplaceTheProgram) {
  const auto other = signing::generate();
  std::string flipped = package;
  // The signature made over this copy is well formed and comes from the right key, but it belongs
  // to content that differs in one bit from what the server sends.
  flipped[1000] = static_cast<char>(flipped[1000] ^ 0x04);
  struct Case {
    const char* name;
    std::string signature;
    std::string pubkey;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"another key", b64(signing::sign(bytes(package), other, "c")), signing::public_key_setting(kp),
       "bad_signature"},
      {"signature of other bytes", b64(signing::sign(bytes(flipped), kp, "c")), signing::public_key_setting(kp),
       "bad_signature"},
      {"garbage signature", b64("nonsense"), signing::public_key_setting(kp), "bad_signature"},
      {"no built-in key", b64(signing::sign(bytes(package), kp, "c")), "", "no_public_key"},
  };
  for (const auto& c : cases) {
    serve_feed(c.signature);
    Updater u(settings(c.pubkey));
    auto found = u.check();
    // check succeeds even with a garbage signature in the feed, so the refusal is expected from
    // download_and_install.
    ASSERT_TRUE(found && found->has_value()) << c.name;
    auto done = u.download_and_install(**found, {});
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(code(done.error()), c.code) << c.name;
    // The file is read again after each case, since a replacement in one case would otherwise
    // carry over into the next.
    EXPECT_EQ(qm::test::read_file(exe), "old program") << c.name;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"quillmarsh"}) << c.name;
  }
}

TEST_F(UpdateInstall, CurrentVersionOffersNothingAndFeedFailuresAreErrors) {
  serve_feed("c2ln", "0.6.0");
  Updater u(settings(signing::public_key_setting(kp)));
  auto none = u.check();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // The same Updater is used again after the route changes, so each check must fetch the feed
  // anew. A 500 reply counts as a network error, while a 200 reply with broken JSON counts as an
  // invalid feed.
  server.route("GET", "/quillmarsh/updates/latest.json", Reply::text(500, "oops"));
  auto failed = u.check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed.error()), "network_error");

  server.route("GET", "/quillmarsh/updates/latest.json", Reply::json("{not json"));
  failed = u.check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed.error()), "invalid_feed");

  auto s = settings(signing::public_key_setting(kp));
  // The expected code is insecure_url and not network_error, so it is the scheme that decides, not
  // whether anything answers on that port.
  s.endpoints = {"http://127.0.0.1:1/quillmarsh/updates/latest.json"};
  failed = Updater(s).check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed.error()), "insecure_url");
}

TEST_F(UpdateInstall, RedirectToPlainHttpIsRefused) {
  // This server offers a usable newer feed and the correct package bytes. If a redirect to it were
  // followed, the content would give no reason to fail, so the refusal rests on the scheme alone.
  HttpServer plain;
  plain.route("GET", "/latest.json", Reply::json(qm::dump_json(feed_doc("0.7.0", server.url("/pkg"), "c2ln"))));
  plain.route("GET", "/pkg", Reply::text(200, package));

  // The feed itself redirected to http.
  server.route("GET", "/quillmarsh/updates/latest.json", Reply::redirect(plain.url("/latest.json")));
  Updater u(settings(signing::public_key_setting(kp)));
  auto failed = u.check();
  ASSERT_FALSE(failed);
  EXPECT_EQ(code(failed.error()), "insecure_url");

  // The package redirected to http.
  server.route("GET", "/moved", Reply::redirect(plain.url("/pkg")));
  // Filled in by hand, because the feed route now redirects and check can't supply a release.
  Release r;
  r.current_version = "0.6.0";
  r.version = "0.7.0";
  r.url = server.url("/moved");
  r.signature = b64(signing::sign(bytes(package), kp, "c"));
  auto done = u.download_and_install(r, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(code(done.error()), "insecure_url");
  // Covers both redirects above: they must be refused before a request goes out to the plain
  // server, not after its reply arrives.
  EXPECT_EQ(plain.request_count(), 0u);
  EXPECT_EQ(qm::test::read_file(exe), "old program");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"quillmarsh"});

  // An https redirect is followed.
  server.route("GET", "/moved", Reply::redirect(server.url("/pkg")));
  // The same release and Updater succeed once the target is https, so redirects as such are
  // allowed and the earlier refusal left nothing behind that blocks a retry.
  done = u.download_and_install(r, {});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(qm::test::read_file(exe), package);
}

TEST_F(UpdateInstall, OversizedPackageIsRefused) {
  auto s = settings(signing::public_key_setting(kp));
  // The package is 200017 bytes and correctly signed, so the limit of 1000 is what stops it.
  s.max_package_bytes = 1000;
  Updater u(s);
  Release r;
  r.url = server.url("/pkg");
  r.signature = b64(signing::sign(bytes(package), kp, "c"));
  auto done = u.download_and_install(r, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(code(done.error()), "too_large");
  EXPECT_EQ(qm::test::read_file(exe), "old program");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"quillmarsh"});
}

TEST(UpdateProgress, EventsForThePageCarryTheLengths) {
  using K = Progress::Kind;
  // An unknown length must appear as an explicit null and not as a missing key, and Finished still
  // carries an empty data object. The expected text is parsed first, so the comparison is between
  // JSON values and spacing doesn't matter.
  const std::pair<Progress, const char*> cases[] = {
      {Progress{K::Started, 2048, 0}, R"({"event":"Started","data":{"contentLength":2048}})"},
      {Progress{K::Started, std::nullopt, 0}, R"({"event":"Started","data":{"contentLength":null}})"},
      {Progress{K::Chunk, std::nullopt, 1536}, R"({"event":"Progress","data":{"chunkLength":1536}})"},
      {Progress{K::Finished, std::nullopt, 0}, R"({"event":"Finished","data":{}})"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(progress_event(p), Json::parse(want)) << want;
}

TEST(UpdateRestart, CurrentExecutableIsThisTestProgram) {
  auto exe = current_executable();
  ASSERT_TRUE(exe);
  // Ties the test to the name of its binary: renaming the test program means changing this string
  // too.
  EXPECT_EQ(exe->filename(), "test_updater");
  // restart hands back an error directly, with no success value to test first. The path must not
  // exist, so that the call fails and returns here.
  auto e = restart("/nonexistent/quillmarsh", {"quillmarsh"});
  EXPECT_EQ(code(e), "io_error");
}

}  // namespace

// Sits after the unnamed namespace closes, but the fixture and the names brought in there stay
// visible for the rest of the file.
TEST_F(UpdateInstall, ADownloadThatStallsIsAbandoned) {
  // Headers come at once, then the body stops moving for longer than the stall limit.
  Reply slow = Reply::text(200, std::string(64, 'x'));
  slow.drip = true;
  // The 3 second gap is three times the 1 second stall limit set below, so the limit expires
  // before the body moves again.
  slow.drip_interval = std::chrono::milliseconds(3000);
  server.route("GET", "/slow", slow);
  auto s = settings(signing::public_key_setting(kp));
  s.stall_timeout = std::chrono::seconds(1);
  Updater u(s);
  Release r;
  r.url = server.url("/slow");
  // Signs the package and not the slow body. That doesn't matter, because the download must fail
  // before a signature is compared, and the expected network_error confirms it.
  r.signature = b64(signing::sign(bytes(package), kp, "c"));
  const auto start = std::chrono::steady_clock::now();
  auto done = u.download_and_install(r, {});
  ASSERT_FALSE(done);
  EXPECT_EQ(code(done.error()), "network_error");
  // The stall limit should end this after about a second. Ten seconds leaves room for a slow
  // machine and still catches a client that waits for the body to trickle in.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(qm::test::read_file(exe), "old program");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"quillmarsh"});
}
