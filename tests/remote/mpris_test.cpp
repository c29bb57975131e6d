// The media reader against real MPRIS players on a private session bus of
// the test's own: a fake Spotify written with GDBus here and a second
// player with another name; records, art versions and art from a file and
// from the HTTPS test server; commands reaching the player in order; a
// player that never answers; the bus unreachable at the start and lost
// mid-run.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/base64.hpp"
#include "image/decode.hpp"
#include "platform/media_session.hpp"
#include "remote/media_reader.hpp"
#include "steam_api/http_client.hpp"
#include "support/eventually.hpp"
#include "support/fake_mpris.hpp"
#include "support/http_server.hpp"
#include "support/pictures.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::now_playing;
using namespace std::chrono_literals;
using test::FakePlayer;
using test::Track;

namespace {

// The reader's thread on a facility, with short waits, and its feeds.
struct ReaderThread {
  // The feed starts at nullopt, so the tests treat the first wait_changed as the first record the
  // reader publishes, not as the initial value.
  std::pair<MediaFeed::Sender, MediaFeed::Receiver> media = MediaFeed::make(std::nullopt);
  std::pair<MediaArtFeed::Sender, MediaArtFeed::Receiver> art = MediaArtFeed::make(std::nullopt);
  std::pair<MediaCommands::Sender, MediaCommands::Receiver> commands = MediaCommands::make();
  std::pair<channel::Watch<bool>::Sender, ShutdownReceiver> stop = channel::Watch<bool>::make(false);
  std::thread thread;
  // Set by the reader's thread and read by the test's, hence atomic. It turns true only once
  // read_media_session has returned, which lets a test tell a thread that ended by itself from one
  // that was stopped.
  std::atomic<bool> ended{false};

  explicit ReaderThread(platform::MediaSessions& sessions, MediaTiming timing = {50ms, 10ms}) {
    // The thread gets the receiving end of the commands and the sending ends of both feeds, while
    // the test keeps the opposite ends. That is why the tests can take sender_gone, or a refused
    // send, as a sign that the reader has let go of its ends. The stop receiver is copied, not
    // moved.
    auto inputs = std::make_shared<MediaThreadInputs>(MediaThreadInputs{
        std::move(commands.second), std::move(media.first), std::move(art.first), stop.second});
    // The thread holds sessions by reference and writes to this object, so the sessions must
    // outlive the ReaderThread. The tests get this by declaring the sessions first, and the
    // destructor joins before any member goes away.
    thread = std::thread([&sessions, inputs, timing, this] {
      read_media_session(sessions, std::move(*inputs), timing);
      ended = true;
    });
  }
  ~ReaderThread() { finish(); }
  // May be called more than once: a test calls it to time or check the shutdown, and the
  // destructor calls it again, when joinable() is false and the join is skipped.
  void finish() {
    stop.first.send(true);
    if (thread.joinable()) thread.join();
  }
  MediaFeed::Receiver& media_rx() { return media.second; }
  MediaArtFeed::Receiver& art_rx() { return art.second; }
  bool send(MediaCommand c) { return commands.first.send(c); }
};

// Undoes the data URL step by step: prefix, base64, then image decoding. Missing art, another
// prefix, bad base64 and an undecodable picture all give nullopt, so one ASSERT_TRUE on the result
// covers the whole chain.
std::optional<image::RgbImage> art_picture(const std::optional<MediaArt>& art) {
  if (!art || !art->data_url.starts_with(ART_URL_PREFIX)) return std::nullopt;
  auto bytes = base64::decode(std::string_view(art->data_url).substr(ART_URL_PREFIX.size()));
  if (!bytes) return std::nullopt;
  auto d = image::decode_rgb(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!d) return std::nullopt;
  return std::move(*d);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and the
// bus has to live in the test's own scope. Used as the first line of a test, it makes the bus
// outlast the players and sessions declared after it.
#define NEED_BUS(bus)                                            \
  test::PrivateBus bus;                                          \
  if (!bus.running()) GTEST_SKIP() << bus.why_not();

}  // namespace

TEST(Mpris, ThumbnailUrls) {
  using Kind = platform::MediaThumbnail::Kind;
  // A file URL counts only with an empty host or localhost and an absolute path, and its percent
  // escapes are decoded (%20 becomes a space). An https URL is passed on unchanged; every other
  // scheme, a bare path and an empty string give nothing.
  const std::pair<const char*, std::optional<platform::MediaThumbnail>> cases[] = {
      {"file:///tmp/cover%20art.jpg", platform::MediaThumbnail{Kind::File, "/tmp/cover art.jpg"}},
      {"file://localhost/tmp/a.png", platform::MediaThumbnail{Kind::File, "/tmp/a.png"}},
      {"FILE:///tmp/a.png", platform::MediaThumbnail{Kind::File, "/tmp/a.png"}},  // schemes ignore case
      {"file://otherhost/tmp/a.png", std::nullopt},
      {"file:relative.png", std::nullopt},
      {"https://i.scdn.co/image/ab67", platform::MediaThumbnail{Kind::Https, "https://i.scdn.co/image/ab67"}},
      {"http://i.scdn.co/image/ab67", std::nullopt},
      {"ftp://x/y.jpg", std::nullopt},
      {"data:image/png;base64,AAAA", std::nullopt},
      {"/tmp/a.png", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(platform::thumbnail_from_art_url(url), want) << url;
}

TEST(Mpris, RecordsArtAndCommandsThroughTheBus) {
  NEED_BUS(bus);
  // The test server's certificate is signed by the test's own CA, so the client has to know that
  // CA before the reader fetches the second cover.
  steam_api::set_http_client_extra_ca_for_tests(test::HttpServer::ca_pem());
  test::HttpServer https(test::HttpServer::Scheme::Https);
  const auto jpeg = test::jpeg_rgb(640, 640, test::solid_rgb(640, 640, 200, 40, 40));
  https.route("GET", "/cover.jpg", test::Reply::text(200, std::string(jpeg.begin(), jpeg.end())));
  test::TempDir dir;
  test::write_bytes((dir / "cover.png").string(), test::png_rgb(640, 480, test::solid_rgb(640, 480, 10, 200, 10)));

  FakePlayer other(bus.address(), "org.mpris.MediaPlayer2.vlc", {"Elsewhere", {"Nobody"}, "", ""});
  FakePlayer spotify(bus.address(), "org.mpris.MediaPlayer2.spotify",
                     {"First", {"Ann", "Bo"}, "Album", "file://" + (dir / "cover.png").string()});
  ASSERT_TRUE(other.owned() && spotify.owned());
  // This track appears only when the player receives Next, so seeing its title later proves that
  // the command arrived.
  spotify.on_next({"Second", {"Cy"}, "Other album", https.url("/cover.jpg")});

  platform::MprisMediaSessions sessions(bus.address());
  ReaderThread reader(sessions);
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  // The two artists are joined with a comma and a space, and the player's status comes out in
  // lower case. The closing 1 is the art version, which matches the one in the art feed.
  EXPECT_EQ(reader.media_rx().borrow_and_update(),
            (MediaInfo{"spotify", "First", "Ann, Bo", "Album", "playing", true, true, true, 1}));
  auto art = reader.art_rx().borrow_and_update();  // published before the record
  ASSERT_TRUE(art);
  EXPECT_EQ(art->art_version, 1u);
  auto picture = art_picture(art);
  ASSERT_TRUE(picture);
  // The longer side is brought down to 300 and the ratio kept: 640x480 becomes 300 by 480 * 300 /
  // 640 = 225.
  EXPECT_EQ(picture->width, 300u);
  EXPECT_EQ(picture->height, 225u);

  // Paused, then no control: the record changes, the art does not.
  spotify.set_status("Paused");
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(reader.media_rx().borrow_and_update()->status, "paused");
  // Taking away control alone must clear all three abilities in the record, although the player's
  // other properties stay as they were.
  spotify.set_can_control(false);
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  auto info = reader.media_rx().borrow_and_update();
  EXPECT_FALSE(info->can_play_pause || info->can_next || info->can_previous);
  // The art was marked seen by borrow_and_update above, so this would be true if either of the two
  // record changes had sent the art again.
  EXPECT_FALSE(reader.art_rx().has_changed());
  spotify.set_can_control(true);

  // Commands reach Spotify in order (never the other player); Next moves to
  // the second track, whose art comes over https.
  for (auto c : {MediaCommand::PlayPause, MediaCommand::Previous, MediaCommand::Next}) ASSERT_TRUE(reader.send(c));
  ASSERT_TRUE(test::eventually([&] { return spotify.calls().size() == 3; }, 5s));
  EXPECT_EQ(spotify.calls(), (std::vector<std::string>{"PlayPause", "Previous", "Next"}));
  EXPECT_TRUE(other.calls().empty());
  // Giving control back also changes the record, so a single wait_changed could return for that
  // and still show the first track. Polling for the title skips such records in between.
  ASSERT_TRUE(test::eventually([&] { return reader.media_rx().borrow()->title == "Second"; }, 5s));
  info = reader.media_rx().borrow_and_update();
  EXPECT_EQ(info->art_version, 2u);
  EXPECT_EQ(info->artist, "Cy");
  art = reader.art_rx().borrow_and_update();
  ASSERT_TRUE(art);
  EXPECT_EQ(art->art_version, 2u);
  picture = art_picture(art);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300u);
  EXPECT_EQ(picture->height, 300u);
  // JPEG is lossy, so the red of 200 is only expected to within 6.
  EXPECT_NEAR(picture->pixels[0], 200, 6);

  reader.finish();
  EXPECT_TRUE(reader.media_rx().sender_gone());
}

TEST(Mpris, OnlySpotifyCounts) {
  NEED_BUS(bus);
  // The name differs from Spotify's by one trailing letter, so a match on the prefix alone would
  // wrongly accept it. The session list still contains this player; it is find_spotify_session
  // that turns it down.
  FakePlayer other(bus.address(), "org.mpris.MediaPlayer2.spotifyd", {"Not it", {"X"}, "", ""});
  ASSERT_TRUE(other.owned());
  platform::MprisMediaSessions sessions(bus.address());
  auto manager = sessions.request_manager();
  ASSERT_TRUE(manager) << manager.error();
  auto list = (*manager)->sessions();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->app_id(), "org.mpris.MediaPlayer2.spotifyd");
  EXPECT_EQ((*list)[0]->properties()->title, "Not it");
  EXPECT_FALSE(find_spotify_session(**manager));
}

TEST(Mpris, APlayerThatNeverAnswersCostsOneBoundedPoll) {
  NEED_BUS(bus);
  FakePlayer spotify(bus.address(), "org.mpris.MediaPlayer2.spotify", {"Song", {"A"}, "B", ""});
  ASSERT_TRUE(spotify.owned());
  platform::MprisMediaSessions sessions(bus.address());
  ReaderThread reader(sessions);
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  // Marks the first record as seen, so that the next wait_changed can only return for what follows
  // the player's silence.
  reader.media_rx().mark_seen();
  spotify.set_silent(true);
  const auto start = std::chrono::steady_clock::now();
  // The wait allows far more than the 3 s checked below, so a poll that is merely too slow fails
  // on the measured time and still shows how the feed ended up.
  ASSERT_EQ(reader.media_rx().wait_changed(10s), channel::Change::Changed);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(reader.media_rx().borrow(), std::nullopt);  // nothing playing
  EXPECT_LT(took, 3s);
  // Shutdown is seen within the bound, also while polls hang.
  const auto stopping = std::chrono::steady_clock::now();
  reader.finish();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3500ms);
}

TEST(Mpris, BusUnreachableAtTheStartEndsTheThread) {
  test::TempDir dir;
  // The path lies in a fresh, empty directory, so nothing can be listening there.
  platform::MprisMediaSessions sessions("unix:path=" + (dir / "no-bus").string());
  ReaderThread reader(sessions);
  ASSERT_TRUE(test::eventually([&] { return reader.ended.load(); }, 5s));
  EXPECT_FALSE(reader.send(MediaCommand::PlayPause));  // the handler answers "media_unavailable"
  EXPECT_TRUE(reader.media_rx().sender_gone());
  EXPECT_TRUE(reader.art_rx().sender_gone());
}

TEST(Mpris, BusLostMidRunMeansNothingPlaying) {
  NEED_BUS(bus);
  // Held by pointer so that the test can destroy the player itself, after the bus has stopped but
  // before the reader's thread is checked.
  auto spotify = std::make_unique<FakePlayer>(bus.address(), "org.mpris.MediaPlayer2.spotify",
                                              Track{"Song", {"A"}, "B", ""});
  ASSERT_TRUE(spotify->owned());
  platform::MprisMediaSessions sessions(bus.address());
  ReaderThread reader(sessions);
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  ASSERT_TRUE(reader.media_rx().borrow_and_update());
  bus.stop();
  ASSERT_EQ(reader.media_rx().wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(reader.media_rx().borrow(), std::nullopt);
  spotify.reset();
  // The thread goes on: commands are still taken.
  std::this_thread::sleep_for(200ms);
  // Unlike a bus that is unreachable at the start, which ends the thread, a bus lost later leaves
  // it running and the command channel open.
  EXPECT_FALSE(reader.ended.load());
  EXPECT_TRUE(reader.send(MediaCommand::Next));
  reader.finish();
}

TEST(Mpris, TheLoginsBusFromTheEnvironmentOnly) {
  NEED_BUS(bus);
  // A null value means that the variable was not set before, so it is removed again and not left
  // behind as an empty string.
  const auto restore = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  const char* old_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* old_run = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the setenv and unsetenv calls below may invalidate the pointers that
  // getenv returned. The old pointers are used afterwards only to tell set from unset.
  const std::string saved_address = old_address ? old_address : "", saved_run = old_run ? old_run : "";
  // Cuts off the transport prefix to leave the socket's path: unix:path=/x/bus gives /x/bus, whose
  // parent /x then serves as the runtime directory.
  const std::string socket = bus.address().substr(std::string("unix:path=").size());

  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_TRUE(platform::MprisMediaSessions().request_manager());
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", std::filesystem::path(socket).parent_path().c_str(), 1);  // its "bus"
  // With the address variable gone, the bus can be found only through the runtime directory.
  EXPECT_TRUE(platform::MprisMediaSessions().request_manager());
  test::TempDir empty;
  ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);  // no bus there, and none is started
  auto none = platform::MprisMediaSessions().request_manager();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no session bus");

  restore("DBUS_SESSION_BUS_ADDRESS", old_address ? saved_address.c_str() : nullptr);
  restore("XDG_RUNTIME_DIR", old_run ? saved_run.c_str() : nullptr);
}
