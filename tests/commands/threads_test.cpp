// Where command bodies run, and what happens to an exception that escapes
// one: the body blocks on the blocking pool while the I/O pool keeps serving
// sockets; an escaped exception reaches standard error and the error log.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/app_fixture.hpp"
#include "commands/dispatcher.hpp"
#include "core/runtime.hpp"

using namespace qm;
using namespace qm::commands;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A command body is a plain function without captures, so the bodies report through globals,
// atomic because several run at once.
std::atomic<int> g_started{0};
std::atomic<int> g_off_blocking_pool{0};

// Both counters are updated before the sleep, so the test can see that a body has started while it
// is still blocking.
Outcome block_a_second(Call&) {
  if (!runtime::is_blocking_thread()) ++g_off_blocking_pool;
  ++g_started;
  std::this_thread::sleep_for(1s);
  return Json("done");
}
constexpr Command BLOCKING{"block_a_second", Run::Async, &block_a_second};

// The two bodies cover both kinds of exception: one derived from std::exception, whose text can be
// reported, and a thrown int, which has none and is reported as unknown.
Outcome throws_logic(Call&) { throw std::logic_error("the body broke"); }
Outcome throws_other(Call&) { throw 42; }
// The last field is the area a failure is recorded under, here internal_error@library.
constexpr Command THROWS_ASYNC{"throws_async", Run::Async, &throws_logic, "library"};
constexpr Command THROWS_SYNC{"throws_sync", Run::Sync, &throws_other, "auth"};

// An echo of one line per connection, served by a coroutine on the I/O pool.
asio::awaitable<void> echo(tcp::acceptor& acceptor) {
  // Connections are served one after another, a single byte each. An error in any of the awaited
  // steps throws and ends the loop.
  for (;;) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    char byte = 0;
    co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::use_awaitable);
    co_await asio::async_write(socket, asio::buffer(&byte, 1), asio::use_awaitable);
  }
}

// The future gets the answer whichever thread gives it. The responder shares ownership of the
// promise, which therefore lives on after this function returns.
std::future<test::Answer> start(AppHandle& app, const Command& command) {
  auto p = std::make_shared<std::promise<test::Answer>>();
  auto f = p->get_future();
  Invoke inv{std::string(command.name), Json::object(), "main", &app,
             Responder([p](bool ok, Json v) { p->set_value({ok, std::move(v)}); })};
  start_command(command, inv);
  return f;
}

}  // namespace

TEST(CommandThreads, BlockingBodiesDoNotDelayASocketOnTheIoPool) {
  test::AppFixture f(false);
  auto& rt = runtime::global();
  // Port 0 lets the system choose a free port, which is then read back for the client.
  tcp::acceptor acceptor(rt.io(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  // The handler drops the exception, because closing the acceptor ends the coroutine with an error
  // that is expected.
  asio::co_spawn(rt.io(), echo(acceptor), [](std::exception_ptr) {});

  // As many one-second bodies as the I/O pool has threads: run there, they
  // would hold every one of them for the whole second.
  const int n = static_cast<int>(rt.io_threads());
  std::vector<std::future<test::Answer>> answers;
  for (int i = 0; i < n; ++i) answers.push_back(start(f.app, BLOCKING));
  // Polls with a deadline, so bodies that do not start fail the check below instead of hanging the
  // test.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (g_started < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(g_started.load(), n);

  const auto t0 = std::chrono::steady_clock::now();
  // The client blocks on the test's own thread with its own context, so the echo depends on the
  // I/O pool only at the server's end.
  asio::io_context client_ctx;
  tcp::socket client(client_ctx);
  client.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  const char sent = 'q';
  asio::write(client, asio::buffer(&sent, 1));
  char got = 0;
  asio::read(client, asio::buffer(&got, 1));
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got, 'q');
  // The limit lies well under the one second a body sleeps, so an echo that had to wait for the
  // bodies to finish would overshoot it.
  EXPECT_LT(elapsed, 300ms) << "the echo waited for the blocking bodies";

  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(a.get(), test::ok("done"));
  }
  // Read only after all answers are in, when each body has made its check.
  EXPECT_EQ(g_off_blocking_pool.load(), 0);
  asio::post(rt.io(), [&acceptor] { acceptor.close(); });
}

TEST(CommandThreads, AnEscapedExceptionIsWrittenRecordedAndRejected) {
  test::AppFixture f;
  for (const auto& [command, record, what] :
       {std::tuple{&THROWS_ASYNC, "internal_error@library", "command throws_async: the body broke"},
        std::tuple{&THROWS_SYNC, "internal_error@auth", "command throws_sync: unknown exception"}}) {
    // Capture starts before the command and ends once the answer is in, so the message must be
    // written before the command is answered. The record is also checked without waiting. The page
    // itself sees only internal_error, while the exception's text goes to standard error.
    testing::internal::CaptureStderr();
    auto answer = start(f.app, *command);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.get(), test::rejected("internal_error"));
    EXPECT_NE(err.find(what), std::string::npos) << err;
    ASSERT_FALSE(f.records().empty());
    EXPECT_EQ(f.records().back(), record);
  }
  EXPECT_EQ(f.records().size(), 2u);
}

// Two tasks throw, one on each pool, and the last one shows that the runtime still takes work. It
// may finish before the blocking task has been recorded, hence the second wait. No command is
// involved, so both records fall under runtime.
TEST(CommandThreads, AnExceptionEscapingARuntimeTaskIsRecordedAndThePoolGoesOn) {
  test::AppFixture f;
  runtime::global().spawn([] { throw std::runtime_error("task broke"); });
  std::promise<bool> after;
  runtime::global().spawn_blocking([] { throw std::runtime_error("blocking task broke"); });
  runtime::global().spawn([&after] { after.set_value(true); });
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (f.records().size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(f.records(), (std::vector<std::string>{"internal_error@runtime", "internal_error@runtime"}));
}
