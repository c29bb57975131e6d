// TV discovery and launch against fake Roku TVs: the test HTTP server bound
// to addresses of the peer namespace on the protocol's port 8060, each test
// in network namespaces of its own (support/netns.hpp; they skip without
// root), never on the machine's own networks.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/query.hpp"
#include "db/db.hpp"
#include "platform/net.hpp"
#include "remote/identity.hpp"
#include "remote/store.hpp"
#include "remote/tvs.hpp"
#include "remote_app.hpp"
#include "settings/settings.hpp"
#include "support/http_server.hpp"
#include "support/netns.hpp"

using namespace qm;
using namespace qm::remote;
using namespace std::chrono_literals;
using boost::asio::ip::make_address;
using Clock = std::chrono::steady_clock;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new test::NetNsEnvironment);

// A listening socket on `address`:`port` inside the peer namespace.
int listen_in_peer(const char* address, unsigned port) {
  const int fd = test::NetNs::peer_socket(AF_INET, SOCK_STREAM);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void add_peer_address(const std::string& address) {
  ASSERT_EQ(test::NetNs::run_in_peer("ip addr add " + address + "/24 dev qm1"), 0) << address;
}

std::string device_info(const std::string& user_name, const std::string& friendly, const std::string& model) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n\t<udn>28001240-0000-1000-8000-d8313f4f5a6c</udn>\n"
         "\t<user-device-name>" + user_name + "</user-device-name>\n\t<friendly-device-name>" + friendly +
         "</friendly-device-name>\n\t<model-name>" + model + "</model-name>\n</device-info>\n";
}

std::string apps_with_dev(const std::string& dev_name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n\t<app id=\"12\" type=\"appl\" version=\"5.2\">Netflix</app>\n"
         "\t<app id=\"dev\" type=\"appl\" version=\"1.0.0\">" + dev_name + "</app>\n</apps>\n";
}

test::Reply xml(std::string body, int status = 200) {
  test::Reply r = test::Reply::text(status, std::move(body));
  r.headers = {{"content-type", "text/xml; charset=\"utf-8\""}};
  return r;
}

// A Roku TV's control port at one address of the peer; null when it cannot listen there.
std::shared_ptr<test::HttpServer> tv_at(const char* address) {
  const int fd = listen_in_peer(address, tvs::ECP_PORT);
  if (fd < 0) return nullptr;
  return std::make_shared<test::HttpServer>(fd);
}

platform::InterfaceAddress iface(const char* name, unsigned index, const char* address, unsigned prefix) {
  return {name, index, false, make_address(address), prefix};
}

void use_interfaces(std::vector<platform::InterfaceAddress> list) {
  platform::set_interface_source_for_tests([list] { return std::optional(list); });
}

struct InterfacesBack {
  ~InterfacesBack() { platform::set_interface_source_for_tests({}); }
};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- discovery ----

TEST(TvFind, ListsWhatAnswersOnItsNetworksSortedByName) {
  QM_NEED_NETNS();
  for (const char* a : {"10.77.0.4", "10.77.0.5", "10.77.0.6"}) add_peer_address(a);
  InterfacesBack back;
  // A /29 around the machine: 10.77.0.2 to 10.77.0.6 are probed, and nothing
  // else waits out a time-out.
  use_interfaces({{"lo", 1, true, make_address("127.0.0.1"), 8},
                  iface("qm0", 2, "10.77.0.1", 29),
                  iface("qm0", 2, "fe80::1", 64),
                  iface("qm0", 2, "203.0.113.1", 24)});

  auto bedroom = tv_at("10.77.0.2");
  auto attic = tv_at("10.77.0.4");
  auto printer = tv_at("10.77.0.5");  // not a TV: 404 with a body for everything
  auto endless = tv_at("10.77.0.6");
  ASSERT_TRUE(bedroom && attic && printer && endless);
  bedroom->route("GET", "/query/device-info", xml(device_info("Bedroom TV", "Roku Ultra - YJ00AB123456", "Roku Ultra")));
  bedroom->route("GET", "/query/apps", xml(apps_with_dev("Quillmarsh")));
  // 10.77.0.3: nothing listens on the port (refused).
  attic->route("GET", "/query/device-info", xml(device_info("  ", "attic &amp; loft", "")));
  attic->route("GET", "/query/apps", xml(apps_with_dev("Other Channel")));
  test::Reply flood = xml(std::string(4096, 'x'));
  flood.endless = true;
  endless->route("GET", "/query/device-info", flood);

  test::RemoteApp a;
  const auto started = Clock::now();
  auto found = a.call("remote_tvs_find");
  EXPECT_LT(seconds_since(started), 2.0);  // the endless body ends at its limit, not at the time-out
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value, Json::parse(R"([
    {"ip":"10.77.0.5","name":"10.77.0.5","model":"","hasChannel":false},
    {"ip":"10.77.0.4","name":"attic & loft","model":"","hasChannel":false},
    {"ip":"10.77.0.2","name":"Bedroom TV","model":"Roku Ultra","hasChannel":true}
  ])"));

  // A probe's two requests share one connection, straight to the TV (no proxy form).
  const auto seen = bedroom->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/query/device-info");
  EXPECT_EQ(seen[1].target, "/query/apps");
  EXPECT_EQ(seen[0].header("host"), "10.77.0.2:8060");
  EXPECT_EQ(bedroom->connections(), 1u);
  // The kept connection goes with the end of the scan.
  auto client = tvs::http_client();
  EXPECT_EQ(tvs::find(client, {boost::asio::ip::make_address_v4("10.77.0.2")}).size(), 1u);
  EXPECT_EQ(client->idle_connections(), 0u);
  EXPECT_EQ(bedroom->connections(), 2u);
  // An unreadable device-info ends the probe: its apps are never asked for.
  ASSERT_EQ(endless->request_count(), 1u);
  EXPECT_EQ(printer->request_count(), 2u);
  EXPECT_TRUE(a.records().empty());
}

TEST(TvFind, AStalledTvCostsOneRequestTimeOut) {
  QM_NEED_NETNS();
  InterfacesBack back;
  use_interfaces({iface("qm0", 2, "10.77.0.1", 28)});  // .2 to .14; only .2 and .3 exist
  auto slow = tv_at("10.77.0.2");
  ASSERT_TRUE(slow);
  test::Reply drip = xml(device_info("Slow", "", ""));
  drip.drip = true;
  drip.drip_interval = 50ms;  // the whole body would take seconds
  slow->route("GET", "/query/device-info", drip);

  const auto started = Clock::now();
  const auto found = tvs::find(tvs::http_client(), tvs::candidate_hosts(tvs::private_ipv4_networks()));
  const double took = seconds_since(started);
  EXPECT_TRUE(found.empty());
  // Absent hosts and the dripping body all end with their 2.5 s, probed side by side.
  EXPECT_GE(took, 2.4);
  EXPECT_LT(took, 4.0);
}

TEST(TvFind, WithoutAPrivateAddressNothingIsSent) {
  QM_NEED_NETNS();
  InterfacesBack back;
  use_interfaces({{"lo", 1, true, make_address("127.0.0.1"), 8}, iface("qm0", 2, "203.0.113.1", 24)});
  auto outside = tv_at("203.0.113.2");
  ASSERT_TRUE(outside);
  test::RemoteApp a;
  EXPECT_EQ(a.call("remote_tvs_find"), test::ok(Json::array()));
  EXPECT_EQ(outside->connections(), 0u);
}

TEST(TvFind, TheSystemListGivesTheNamespacesNetworkWithItsPrefix) {
  QM_NEED_NETNS();
  EXPECT_EQ(tvs::private_ipv4_networks(),
            (std::vector<PrivateNetwork>{{boost::asio::ip::make_address_v4("10.77.0.1"), 24}}));
  EXPECT_EQ(tvs::candidate_hosts(tvs::private_ipv4_networks()).size(), 253u);
}

// ---- launch ----

struct Launched {
  test::RecordedRequest request;
  std::string token;
};

struct SendFixture {
  test::RemoteApp a;
  std::shared_ptr<test::HttpServer> tv = tv_at(test::PEER_ADDRESS);
  std::string host_id;
  std::string host_name;

  SendFixture() {
    EXPECT_TRUE(settings::put(*a.db, "machine_name", "Den & Co", 1));
    EXPECT_EQ(a.enable(), test::ok(nullptr));
    auto slot = a.remote().running.lock();
    if (slot->has_value()) {
      host_id = (*slot)->host_id;
      host_name = (*slot)->name;
    }
  }
  test::Answer send(const std::string& ip, const std::string& name) {
    return a.call("remote_tv_send", {{"ip", ip}, {"name", name}});
  }
  std::vector<remote::RemoteDevice> devices() { return db::list_remote_devices(*a.db).value(); }
  std::optional<std::string> device_of_token(const std::string& token) {
    remote::host::AppPairStore store(a.app);
    return store.find_device_by_token_hash(remote::sha256_hex(token));
  }
  // The last launch request the TV received.
  Launched last_launch() {
    const auto seen = tv->requests();
    if (seen.empty()) return {};
    return {seen.back(), seen.back().query_value("token").value_or("")};
  }
};

TEST(TvSend, RegistersTheTvAndLaunchesTheChannelWithAFreshToken) {
  QM_NEED_NETNS();
  SendFixture f;
  ASSERT_TRUE(f.tv);
  ASSERT_EQ(f.host_name, "Den & Co");
  f.tv->route("POST", "/launch/dev", test::Reply::text(200, ""));
  // Another TV and a phone that share the name are not this TV.
  const remote::RemoteDevice kitchen{"a1", "Kitchen TV", "roku", 5, std::nullopt};
  const remote::RemoteDevice phone{"b2", "Living Room TV", "ios", 6, std::nullopt};
  ASSERT_TRUE(db::insert_remote_device(*f.a.db, kitchen, std::string(64, 'a')));
  ASSERT_TRUE(db::insert_remote_device(*f.a.db, phone, std::string(64, 'b')));

  const auto before = std::chrono::system_clock::now();
  testing::internal::CaptureStderr();
  ASSERT_EQ(f.send(test::PEER_ADDRESS, "  Living Room TV \n"), test::ok(nullptr));
  const auto first = f.last_launch();
  EXPECT_EQ(first.request.method, "POST");
  EXPECT_EQ(first.request.body, "");
  EXPECT_EQ(first.request.header("content-length"), "0");
  EXPECT_TRUE(std::regex_match(first.token, std::regex("[0-9a-f]{64}"))) << first.token;
  EXPECT_EQ(first.request.target, "/launch/dev?host=10.77.0.1&port=47630&token=" + first.token +
                                      "&id=" + query::percent_encode(f.host_id) + "&name=Den%20%26%20Co");

  auto rows = f.devices();
  ASSERT_EQ(rows.size(), 3u);
  const remote::RemoteDevice tv = rows[2];
  EXPECT_EQ(tv.name, "Living Room TV");
  EXPECT_EQ(tv.platform, "roku");
  EXPECT_EQ(tv.last_seen_at, std::nullopt);
  EXPECT_TRUE(std::regex_match(tv.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NEAR(static_cast<double>(tv.paired_at),
              static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count()), 5);
  EXPECT_EQ(f.device_of_token(first.token), tv.id);  // only the token's hash is stored

  // Sent again: the earlier registration and its token are gone, the others stay.
  ASSERT_EQ(f.send(test::PEER_ADDRESS, "Living Room TV"), test::ok(nullptr));
  const auto second = f.last_launch();
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(f.device_of_token(first.token), std::nullopt);
  rows = f.devices();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], kitchen);
  EXPECT_EQ(rows[1], phone);
  EXPECT_EQ(f.device_of_token(second.token), rows[2].id);
  EXPECT_NE(rows[2].id, tv.id);

  // A long name is stored cut to its first 64 characters.
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "\xC3\xA9";
  ASSERT_EQ(f.send(test::PEER_ADDRESS, long_name), test::ok(nullptr));
  EXPECT_EQ(f.devices().back().name, long_name.substr(0, 128));

  // Neither tokens nor anything else reach standard error or the error log.
  const std::string err = testing::internal::GetCapturedStderr();
  for (const auto& token : {first.token, second.token, f.last_launch().token})
    EXPECT_EQ(err.find(token), std::string::npos) << err;
  EXPECT_TRUE(f.a.records().empty());
}

// The TV reads the server's routes where the launch told it, with the
// token it was given; a TV sent again holds a new token, and the old one
// is refused.
TEST(TvSend, TheLaunchedTokenReadsTheTvRoutesUntilTheTvIsSentAgain) {
  QM_NEED_NETNS();
  SendFixture f;
  ASSERT_TRUE(f.tv);
  f.tv->route("POST", "/launch/dev", test::Reply::text(200, ""));
  ASSERT_EQ(f.send(test::PEER_ADDRESS, "Living Room TV"), test::ok(nullptr));
  const auto first = f.last_launch();
  const std::string base = "https://" + first.request.query_value("host").value_or("") + ":" +
                           first.request.query_value("port").value_or("");
  const auto get = [&](const std::string& path, const std::string& token) {
    return test::curl_from_peer(base + path + " -H 'Authorization: Bearer " + token + "'");
  };
  const std::string unpaired =
      "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 8\r\nCache-Control: no-store\r\n"
      "Connection: close\r\n\r\nunpaired";
  // The state's answer: its head, and its body as JSON.
  const auto state_of = [&](const std::string& token) -> std::optional<Json> {
    const std::string answer = get("/v1/tv/state", token);
    const auto body = answer.find("\r\n\r\n");
    if (!answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n") || body == std::string::npos)
      return std::nullopt;
    return Json::parse(answer.substr(body + 4));
  };

  auto seen = state_of(first.token);
  ASSERT_TRUE(seen);
  const Json want = Json::parse(R"({"host":{"id":")" + f.host_id + R"(","name":"Den & Co"},"nowPlaying":null,
                                    "lighting":{"available":false,"enabled":false,"syncAll":false,"showing":null,
                                    "game":null},"media":null,"achievements":[]})");
  EXPECT_EQ(*seen, want);
  EXPECT_TRUE(f.devices().back().last_seen_at.has_value());  // the TV was seen
  EXPECT_EQ(get("/v1/tv/state", std::string(64, '0')), unpaired);
  EXPECT_EQ(get("/v1/tv/state", first.token.substr(1)), unpaired);

  // Sent again: only the new token reads the routes.
  ASSERT_EQ(f.send(test::PEER_ADDRESS, "Living Room TV"), test::ok(nullptr));
  const auto second = f.last_launch();
  ASSERT_NE(second.token, first.token);
  EXPECT_EQ(get("/v1/tv/state", first.token), unpaired);
  EXPECT_EQ(get("/v1/tv/art", first.token), unpaired);
  seen = state_of(second.token);
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, want);
  EXPECT_TRUE(get("/v1/tv/art", second.token).starts_with("HTTP/1.1 404 Not Found\r\n"));  // no art yet
  EXPECT_TRUE(f.a.records().empty());
}

TEST(TvSend, RejectedLaunchesGiveTheirCodesAndLeaveNoRow) {
  QM_NEED_NETNS();
  SendFixture f;
  ASSERT_TRUE(f.tv);
  f.tv->route("POST", "/launch/elsewhere", test::Reply::text(200, ""));
  test::Reply endless_ok = test::Reply::text(200, std::string(1024, 'y'));
  endless_ok.endless = true;
  struct Case {
    test::Reply reply;
    std::optional<std::string> code;  // none: success
  };
  const std::vector<Case> cases = {
      {test::Reply::text(403, "Forbidden"), "tv_control_off"},
      {test::Reply::text(404, "Not Found"), "tv_no_channel"},
      {test::Reply::text(500, "oops"), "tv_launch_failed"},
      {test::Reply::text(401, ""), "tv_launch_failed"},
      {test::Reply::redirect("/launch/elsewhere", 302), "tv_launch_failed"},  // not followed
      {test::Reply::text(204, ""), std::nullopt},
      {endless_ok, std::nullopt},  // only the head is read
  };
  for (const auto& c : cases) {
    // A row of the same TV from before: removed by every send, whatever the launch does.
    ASSERT_TRUE(db::insert_remote_device(*f.a.db, {"old", "Den TV", "roku", 1, std::nullopt}, std::string(64, 'c')));
    f.tv->route("POST", "/launch/dev", c.reply);
    const auto started = Clock::now();
    const auto answer = f.send(test::PEER_ADDRESS, "Den TV");
    EXPECT_LT(seconds_since(started), 2.0);
    const auto rows = f.devices();
    if (c.code) {
      EXPECT_EQ(answer, test::rejected(*c.code)) << c.reply.status;
      EXPECT_TRUE(rows.empty()) << c.reply.status;
    } else {
      EXPECT_EQ(answer, test::ok(nullptr)) << c.reply.status;
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(f.device_of_token(f.last_launch().token), rows[0].id);
      ASSERT_TRUE(db::delete_remote_device(*f.a.db, rows[0].id));
    }
  }
  for (const auto& r : f.tv->requests()) EXPECT_EQ(r.path, "/launch/dev");
  EXPECT_TRUE(f.a.records().empty());
}

TEST(TvSend, UnreachableTvsLeaveNoRow) {
  QM_NEED_NETNS();
  SendFixture f;
  // 10.77.0.3 refuses at once; 10.77.0.9 is switched off (nobody answers).
  auto started = Clock::now();
  EXPECT_EQ(f.send(test::PEER_ADDRESS_2, "Den TV"), test::rejected("tv_unreachable"));
  EXPECT_LT(seconds_since(started), 1.0);
  started = Clock::now();
  EXPECT_EQ(f.send("10.77.0.9", "Den TV"), test::rejected("tv_unreachable"));
  EXPECT_GE(seconds_since(started), 2.4);
  EXPECT_LT(seconds_since(started), 3.5);
  EXPECT_TRUE(f.devices().empty());
}

TEST(TvSend, ChecksComeInTheirOrder) {
  QM_NEED_NETNS();
  test::RemoteApp a;
  auto send = [&](const std::string& ip) { return a.call("remote_tv_send", {{"ip", ip}, {"name", "Den TV"}}); };
  EXPECT_EQ(send("not an address"), test::rejected("remote_off"));
  ASSERT_EQ(a.enable(), test::ok(nullptr));
  auto tv = tv_at(test::PEER_ADDRESS);
  ASSERT_TRUE(tv);
  tv->route("POST", "/launch/dev", test::Reply::text(200, ""));
  for (const std::string& bad : std::vector<std::string>{"", "10.77.0", "10.77.0.256", "10.77.0.2 ", "010.77.0.2", "::1", "tv.local",
                                std::string("10.77.0.2\0x", 11)})
    EXPECT_EQ(send(bad), test::rejected("tv_bad_address")) << bad;
  EXPECT_EQ(send("192.168.9.9"), test::rejected("tv_other_network"));
  EXPECT_EQ(send(test::PUBLIC_PEER_ADDRESS), test::rejected("tv_other_network"));  // not a private network
  a.poison_db();
  EXPECT_EQ(send(test::PEER_ADDRESS), test::rejected("db_error"));
  EXPECT_EQ(tv->request_count(), 0u);
  EXPECT_EQ(a.call("remote_tv_send", {{"ip", test::PEER_ADDRESS}}).ok, false);  // "name" is required
}

}  // namespace
