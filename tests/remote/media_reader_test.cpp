// The media session reader on the media-session facility's double: which
// session is Spotify's, the record and its art versions, the art road
// (file and https pictures, the size rules, refused schemes and pictures),
// publication only on change with the art first, commands in order and the
// thread's ends.
#include <gtest/gtest.h>

#include <thread>

#include "core/base64.hpp"
#include "image/decode.hpp"
#include "remote/content.hpp"
#include "remote/media_reader.hpp"
#include "support/app_fixture.hpp"
#include "steam_api/http_client.hpp"
#include "support/eventually.hpp"
#include "support/fake_media.hpp"
#include "support/http_server.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace qm::remote;
using namespace qm::remote::now_playing;
using namespace std::chrono_literals;
using platform::MediaThumbnail;
using platform::PlaybackStatus;
using Player = test::FakeMediaSessions::Player;

namespace {

// Drives the reader either by hand, one poll at a time, or as read_media_session on a thread of
// its own. A fake desktop supplies players; the reader picks Spotify's session and publishes a
// record on one feed and its picture on another, tied together by art_version. Both feeds start
// empty. Taking a value with borrow_and_update marks it as seen, so has_changed afterwards tells
// whether a later poll published anything. In the thread tests the senders move into the thread,
// so its end shows as sender_gone.
constexpr const char* SPOTIFY = "org.mpris.MediaPlayer2.spotify";

// Artist, album and controls are fixed, so two players differ only in what the test passes: title,
// picture or status.
Player spotify(std::string title, std::optional<MediaThumbnail> art = std::nullopt,
               PlaybackStatus status = PlaybackStatus::Playing) {
  return Player{SPOTIFY, platform::MediaProperties{std::move(title), "Artist", "Album", std::move(art)},
                platform::MediaPlayback{status, true, true, false}};
}

platform::MediaProperties titled(std::string title) { return {std::move(title), "", "", std::nullopt}; }

// The picture inside a data URL.
std::optional<image::RgbImage> art_picture(const std::string& url) {
  // Gives nothing for a wrong prefix, bad base64, data that is not JPEG, or a picture that cannot
  // be decoded. A test that gets a picture back has thereby checked all four.
  if (!url.starts_with(ART_URL_PREFIX)) return std::nullopt;
  auto bytes = base64::decode(std::string_view(url).substr(ART_URL_PREFIX.size()));
  if (!bytes) return std::nullopt;
  // The format is judged by the bytes, so a PNG or BMP source passes only if it was encoded again
  // as JPEG.
  if (image::sniff(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size())) !=
      image::Format::Jpeg)
    return std::nullopt;
  auto d = image::decode_rgb(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!d) return std::nullopt;
  return std::move(*d);
}

// Sender and receiver of a pair are separate objects: the thread tests move the senders away and
// go on reading through the receivers.
struct Feeds {
  std::pair<MediaFeed::Sender, MediaFeed::Receiver> media = MediaFeed::make(std::nullopt);
  std::pair<MediaArtFeed::Sender, MediaArtFeed::Receiver> art = MediaArtFeed::make(std::nullopt);
  MediaFeed::Receiver& media_rx() { return media.second; }
  MediaArtFeed::Receiver& art_rx() { return art.second; }
};

// Declaration order matters. The feeds in the base come first, then the desktop, the manager made
// from it, and the reader that uses manager and senders; destruction runs the other way, so the
// reader goes before what it was given.
struct Rig : Feeds {
  test::FakeMediaSessions desktop;
  std::unique_ptr<platform::MediaSessionManager> manager = *desktop.request_manager();
  MediaReader reader{*manager, media.first, art.first};
};

}  // namespace

TEST(MediaSpotify, WhichSessionIsSpotifys) {
  // The plain name matches, and so does the name followed by an instance part. An empty part after
  // the dot, a longer word, other capitals or a missing prefix do not.
  const std::pair<const char*, bool> names[] = {
      {"org.mpris.MediaPlayer2.spotify", true},
      {"org.mpris.MediaPlayer2.spotify.instance4242", true},
      {"org.mpris.MediaPlayer2.spotify.", false},
      {"org.mpris.MediaPlayer2.spotifyd", false},
      {"org.mpris.MediaPlayer2.notspotify", false},
      {"org.mpris.MediaPlayer2.Spotify", false},
      {"org.mpris.MediaPlayer2.vlc", false},
      {"spotify", false},
  };
  for (auto [name, want] : names) EXPECT_EQ(is_spotify_session(name), want) << name;

  test::FakeMediaSessions desktop;
  auto manager = *desktop.request_manager();
  // The second player wins although the third has the exact name: list order decides, not the
  // closer match.
  desktop.set_players({{"org.mpris.MediaPlayer2.vlc"}, {"org.mpris.MediaPlayer2.spotify.instance7"}, {SPOTIFY}});
  auto found = find_spotify_session(*manager);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session->app_id(), "org.mpris.MediaPlayer2.spotify.instance7");  // the first in list order
  EXPECT_EQ(found->app, "spotify");
  // A list that cannot be read counts as no session and is not reported as an error.
  desktop.set_list_failure("the bus does not answer");
  EXPECT_FALSE(find_spotify_session(*manager));
}

TEST(MediaRecord, FieldsStatusesAndControls) {
  Rig r;
  auto p = spotify("Song");
  // The flags differ from the helper's true, true, false, and the record must show them in the
  // same order as here. The other player comes first in the list, so it also has to be passed
  // over.
  p.playback = platform::MediaPlayback{PlaybackStatus::Paused, false, true, true};
  r.desktop.set_players({{"org.mpris.MediaPlayer2.vlc", titled("Other")}, p});
  r.reader.poll();
  EXPECT_EQ(r.media_rx().borrow(), (MediaInfo{"spotify", "Song", "Artist", "Album", "paused", false, true, true, 1}));

  // Other is reported as "stopped", so a reader of the record sees three words only.
  const std::pair<PlaybackStatus, const char*> statuses[] = {
      {PlaybackStatus::Playing, "playing"}, {PlaybackStatus::Paused, "paused"},
      {PlaybackStatus::Stopped, "stopped"}, {PlaybackStatus::Other, "stopped"}};
  for (auto [status, text] : statuses) {
    p.playback = platform::MediaPlayback{status, true, false, false};
    r.desktop.set_players({p});
    r.reader.poll();
    EXPECT_EQ(r.media_rx().borrow()->status, text);
  }
  // Playback that cannot be read: stopped, nothing can be done.
  p.playback = std::unexpected(std::string("timed out"));
  r.desktop.set_players({p});
  r.reader.poll();
  // The version is still 1 after six polls: a change of status or controls is not a new track.
  EXPECT_EQ(r.media_rx().borrow(), (MediaInfo{"spotify", "Song", "Artist", "Album", "stopped", false, false, false, 1}));
}

TEST(MediaRecord, NothingPlayingCases) {
  // (the desktop's players; then no record)
  const std::vector<std::vector<Player>> cases = {
      {},                                                                          // Spotify closed
      {{"org.mpris.MediaPlayer2.vlc", titled("Other song")}},  // another player only
      {spotify("")},                                                               // an empty title
      {Player{SPOTIFY, std::unexpected(std::string("no answer"))}},               // properties unreadable
  };
  for (const auto& players : cases) {
    // Every case begins with a song on display, so that the loss of the record is a real change.
    // Taking both values as seen lets the last poll prove that none after none publishes nothing.
    Rig r;
    r.desktop.set_players({spotify("Song")});
    r.reader.poll();
    ASSERT_TRUE(r.media_rx().borrow_and_update());
    r.desktop.set_players(players);
    r.reader.poll();
    EXPECT_EQ(r.media_rx().borrow_and_update(), std::nullopt);
    r.reader.poll();  // no record again: nobody is woken
    EXPECT_FALSE(r.media_rx().has_changed());
  }
}

TEST(MediaRecord, VersionsPerTrackAndPublicationOnlyOnChange) {
  test::TempDir dir;
  test::write_bytes((dir / "a.png").string(), test::png_rgb(2, 2, test::solid_rgb(2, 2, 200, 10, 10)));
  // The same file serves tracks "One" and "Two", which shows that the version follows the track
  // and not the picture.
  const MediaThumbnail file{MediaThumbnail::Kind::File, (dir / "a.png").string()};
  Rig r;
  r.desktop.set_players({spotify("One", file)});
  r.reader.poll();
  // Record and art carry the same version, which is how a receiver knows that the two belong
  // together.
  EXPECT_EQ(r.media_rx().borrow_and_update()->art_version, 1u);
  EXPECT_EQ(r.art_rx().borrow_and_update()->art_version, 1u);

  // The same track again: nothing published at all.
  r.reader.poll();
  EXPECT_FALSE(r.media_rx().has_changed());
  EXPECT_FALSE(r.art_rx().has_changed());
  // Paused: the record changes in its status only; the art stays untouched.
  r.desktop.set_players({spotify("One", file, PlaybackStatus::Paused)});
  r.reader.poll();
  EXPECT_EQ(r.media_rx().borrow_and_update()->status, "paused");
  EXPECT_EQ(r.media_rx().borrow()->art_version, 1u);
  EXPECT_FALSE(r.art_rx().has_changed());
  // The next track: version 2 and new art.
  r.desktop.set_players({spotify("Two", file)});
  r.reader.poll();
  EXPECT_EQ(r.media_rx().borrow_and_update()->art_version, 2u);
  EXPECT_EQ(r.art_rx().borrow_and_update()->art_version, 2u);
  // Spotify closes and opens on the same track: version 3, the art again;
  // while it is closed the art channel keeps its value.
  r.desktop.set_players({});
  r.reader.poll();
  EXPECT_FALSE(r.art_rx().has_changed());
  EXPECT_EQ(r.art_rx().borrow()->art_version, 2u);
  // The title is the same as before the gap. The poll without a player made the reader forget the
  // track, so it counts as new.
  r.desktop.set_players({spotify("Two", file)});
  r.reader.poll();
  EXPECT_EQ(r.media_rx().borrow_and_update()->art_version, 3u);
  EXPECT_EQ(r.art_rx().borrow_and_update()->art_version, 3u);
  // A track without a picture: none for its version, the record still announces it.
  r.desktop.set_players({spotify("Three")});
  r.reader.poll();
  EXPECT_EQ(r.media_rx().borrow_and_update()->art_version, 4u);
  // The feed still held the art of version 3, so publishing none is a change. Without it the old
  // picture would stay beside the new track.
  EXPECT_TRUE(r.art_rx().has_changed());
  EXPECT_EQ(r.art_rx().borrow_and_update(), std::nullopt);
}

TEST(MediaArtRoad, SizesAndRefusedPictures) {
  test::TempDir dir;
  // Writes the bytes and returns a thumbnail naming the file. The folder outlives the loop, so
  // each file is still there when its poll reads it.
  auto file = [&](const std::string& name, const test::Bytes& bytes) {
    test::write_bytes((dir / name).string(), bytes);
    return MediaThumbnail{MediaThumbnail::Kind::File, (dir / name).string()};
  };
  // (thumbnail; size of the art, or none)
  const std::vector<std::pair<MediaThumbnail, std::optional<image::Size>>> cases = {
      {file("640x480.png", test::png_rgb(640, 480, test::solid_rgb(640, 480, 1, 2, 3))), image::Size{300, 225}},
      {file("300.jpg", test::jpeg_rgb(300, 300, test::solid_rgb(300, 300, 9, 9, 9))), image::Size{300, 300}},
      {file("tall.bmp", test::bmp_rgb(20, 900, test::solid_rgb(20, 900, 9, 9, 9))), image::Size{7, 300}},
      {file("tiny.png", test::png_rgb(3, 2, test::solid_rgb(3, 2, 9, 9, 9))), image::Size{3, 2}},
      {file("a.gif", test::gif_1x1()), std::nullopt},                                    // not a format read
      {file("huge.png", test::png_announcing(20000, 20, test::deflate(test::Bytes(100)))), std::nullopt},
      {MediaThumbnail{MediaThumbnail::Kind::File, (dir / "missing.png").string()}, std::nullopt},
      {MediaThumbnail{MediaThumbnail::Kind::File, dir.path().string()}, std::nullopt},  // a folder
      {MediaThumbnail{MediaThumbnail::Kind::File, "/dev/zero"}, std::nullopt},          // not a regular file
  };
  std::uint64_t version = 0;
  Rig r;
  for (const auto& [thumb, size] : cases) {
    // Each case needs a title of its own. With a repeated title the reader would see the same
    // track and publish no new art.
    r.desktop.set_players({spotify("Track " + std::to_string(version), thumb)});
    r.reader.poll();
    ++version;
    auto art = r.art_rx().borrow_and_update();
    // The version goes up for refused pictures too, so the count follows the cases one by one.
    EXPECT_EQ(r.media_rx().borrow()->art_version, version);
    if (!size) {
      EXPECT_EQ(art, std::nullopt) << thumb.location;
      continue;
    }
    ASSERT_TRUE(art) << thumb.location;
    EXPECT_EQ(art->art_version, version);
    auto picture = art_picture(art->data_url);
    ASSERT_TRUE(picture) << thumb.location;
    EXPECT_EQ((image::Size{picture->width, picture->height}), *size) << thumb.location;
  }
}

TEST(MediaArtRoad, HttpsThroughTheSharedClientOnly) {
  // Makes the client accept the test server's certificate. Without it the https requests would
  // fail on the certificate and the refusals below would prove nothing.
  steam_api::set_http_client_extra_ca_for_tests(test::HttpServer::ca_pem());
  test::HttpServer https(test::HttpServer::Scheme::Https);
  test::HttpServer http;
  const auto jpeg = test::jpeg_rgb(640, 640, test::solid_rgb(640, 640, 30, 60, 90));
  const std::string body(jpeg.begin(), jpeg.end());
  https.route("GET", "/art.jpg", test::Reply::text(200, body));
  // The 404 reply carries a good picture, so only its status can be the reason for refusing it.
  https.route("GET", "/missing.jpg", test::Reply::text(404, body));
  https.route("GET", "/to-http", test::Reply::redirect(http.url("/art.jpg")));
  // The plain server really has the picture: a followed redirect would succeed. The request count
  // of 0 shows that it was not even contacted.
  http.route("GET", "/art.jpg", test::Reply::text(200, body));
  auto slow = test::Reply::text(200, body);
  // The reply comes after 3 s, and the reader must have given up before 2.8 s, so its own time
  // limit ends the wait and not the answer.
  slow.delay = 3s;
  https.route("GET", "/slow.jpg", slow);

  using Kind = MediaThumbnail::Kind;
  EXPECT_TRUE(read_thumbnail({Kind::Https, https.url("/art.jpg")}));
  EXPECT_FALSE(read_thumbnail({Kind::Https, https.url("/missing.jpg")}));
  EXPECT_FALSE(read_thumbnail({Kind::Https, https.url("/to-http")}));  // a redirect away from https
  EXPECT_FALSE(read_thumbnail({Kind::Https, http.url("/art.jpg")}));   // plain http, even on loopback
  EXPECT_EQ(http.request_count(), 0u);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_thumbnail({Kind::Https, https.url("/slow.jpg")}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2800ms);

  Rig r;
  r.desktop.set_players({spotify("Song", MediaThumbnail{Kind::Https, https.url("/art.jpg")})});
  r.reader.poll();
  auto art = r.art_rx().borrow();
  ASSERT_TRUE(art);
  auto picture = art_picture(art->data_url);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 300u);
  // JPEG loses detail, and the picture is encoded twice on its way here, so the red value of 30 is
  // allowed to be off by 4.
  EXPECT_NEAR(picture->pixels[0], 30, 4);
}

TEST(MediaThread, CommandsInOrderThenTheEnds) {
  test::FakeMediaSessions desktop;
  desktop.set_players({spotify("Song"), {"org.mpris.MediaPlayer2.vlc", titled("Other")}});
  Feeds feeds;
  auto [cmd_tx, cmd_rx] = MediaCommands::make();
  auto [stop_tx, stop_rx] = channel::Watch<bool>::make(false);
  // The thread uses desktop and feeds by reference and moves the two senders out. The test may
  // touch only the receivers from here on, and must join before those objects go out of scope.
  std::thread thread([&, rx = std::make_shared<MediaCommands::Receiver>(std::move(cmd_rx)), stop = stop_rx]() mutable {
    read_media_session(desktop,
                       MediaThreadInputs{std::move(*rx), std::move(feeds.media.first), std::move(feeds.art.first), stop},
                       MediaTiming{20ms, 5ms});
  });
  // Waiting for the first record also makes sure the reader has seen Spotify before any command is
  // sent.
  ASSERT_EQ(feeds.media_rx().wait_changed(5s), channel::Change::Changed);  // the first poll at once
  EXPECT_EQ(feeds.media_rx().borrow()->title, "Song");
  for (auto c : {MediaCommand::Next, MediaCommand::PlayPause, MediaCommand::Previous, MediaCommand::Next})
    ASSERT_TRUE(cmd_tx.send(c));
  using C = platform::MediaControl;
  // Commands are carried out on the other thread, so all four must have arrived before their order
  // is compared.
  EXPECT_TRUE(test::eventually([&] { return desktop.controls(SPOTIFY).size() == 4; }, 5s));
  EXPECT_EQ(desktop.controls(SPOTIFY), (std::vector<C>{C::Next, C::PlayPause, C::Previous, C::Next}));
  EXPECT_TRUE(desktop.controls("org.mpris.MediaPlayer2.vlc").empty());
  // Without Spotify a command is dropped, and the thread goes on.
  desktop.set_players({});
  ASSERT_TRUE(cmd_tx.send(MediaCommand::Next));
  EXPECT_TRUE(test::eventually([&] { return !feeds.media_rx().borrow(); }, 5s));

  stop_tx.send(true);
  thread.join();
  // The thread owned both senders and the command receiver. After the join they are gone, which
  // closes the feeds and makes further sends fail.
  EXPECT_TRUE(feeds.media_rx().sender_gone());
  EXPECT_TRUE(feeds.art_rx().sender_gone());
  EXPECT_FALSE(cmd_tx.send(MediaCommand::PlayPause));  // the handler answers "media_unavailable"
  // One manager served the whole run: it is requested once and not again for each poll or command.
  EXPECT_EQ(desktop.managers(), 1);
}

TEST(MediaThread, EndsWhenTheCommandChannelCloses) {
  test::FakeMediaSessions desktop;
  Feeds feeds;
  auto [stop_tx, stop_rx] = channel::Watch<bool>::make(false);
  auto [cmd_tx, cmd_rx] = MediaCommands::make();
  // The optional lets the test destroy the sender at a chosen moment. The stop value stays false,
  // so the closed channel is the only reason for the thread to end.
  std::optional<MediaCommands::Sender> sender(std::move(cmd_tx));
  std::thread thread([&, rx = std::make_shared<MediaCommands::Receiver>(std::move(cmd_rx)), stop = stop_rx]() mutable {
    read_media_session(desktop,
                       MediaThreadInputs{std::move(*rx), std::move(feeds.media.first), std::move(feeds.art.first), stop},
                       MediaTiming{20ms, 5ms});
  });
  sender.reset();
  thread.join();  // returns: the channel closed
  EXPECT_TRUE(feeds.media_rx().sender_gone());
}

TEST(MediaThread, NoSessionServiceEndsTheThreadAtOnce) {
  test::FakeMediaSessions desktop;
  desktop.set_unreachable("no session bus");
  Feeds feeds;
  auto [cmd_tx, cmd_rx] = MediaCommands::make();
  auto [stop_tx, stop_rx] = channel::Watch<bool>::make(false);
  // Runs on the test's own thread: with no service to ask it must return by itself, without a stop
  // signal or a closed channel.
  read_media_session(desktop, MediaThreadInputs{std::move(cmd_rx), std::move(feeds.media.first),
                                                std::move(feeds.art.first), stop_rx});
  // The inputs were handed over by value and are destroyed by now, the command receiver with them,
  // so the send fails.
  EXPECT_FALSE(cmd_tx.send(MediaCommand::PlayPause));
  EXPECT_TRUE(feeds.media_rx().sender_gone());
  EXPECT_EQ(feeds.media_rx().borrow(), std::nullopt);  // the channels keep their values
}

TEST(MediaThread, TheApplicationsProducersUseTheShellsMediaSessions) {
  test::AppFixture fx;
  const Content content = content_producers(fx.app);
  EXPECT_TRUE(content.now_playing);
  EXPECT_TRUE(content.lighting_bridge);
  ASSERT_TRUE(content.media_reader);
  // Players are set after the producers were made; the reader asks the shell's media sessions only
  // once it runs.
  fx.shell.media.set_players({spotify("From the shell")});
  Feeds feeds;
  auto [cmd_tx, cmd_rx] = MediaCommands::make();
  auto [stop_tx, stop_rx] = channel::Watch<bool>::make(false);
  std::thread thread([&, rx = std::make_shared<MediaCommands::Receiver>(std::move(cmd_rx)), stop = stop_rx]() mutable {
    // No timing is passed, so this runs at the default pace. The first poll comes at once, so the
    // wait for a record does not depend on that pace.
    content.media_reader(MediaThreadInputs{std::move(*rx), std::move(feeds.media.first), std::move(feeds.art.first), stop});
  });
  ASSERT_EQ(feeds.media_rx().wait_changed(5s), channel::Change::Changed);
  EXPECT_EQ(feeds.media_rx().borrow()->title, "From the shell");
  stop_tx.send(true);
  thread.join();
  // The count is taken on the shell's own double, which proves that the reader asked that one for
  // its manager.
  EXPECT_EQ(fx.shell.media.managers(), 1);
}
