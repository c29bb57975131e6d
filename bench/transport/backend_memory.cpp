// The back end alone answering `library_get` 200 times from a young cache of
// 100,000 games, the answers taken as the desktop window takes them: the
// text taken out of the answer on the answering thread, handed to another
// thread (the window's), read there and freed there. Prints the resident
// memory after the first, the tenth and the last answer and after two
// seconds of rest; "flat" is the last against the tenth.
//
// Each allocator setting runs in a fresh process of its own, in turns:
// the program's own (`platform::bound_allocator_retention`) and glibc's
// defaults, so the figure shows what the setting buys.
//
//   bench_transport_backend [--answers N] [--games N] [--runs N]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/handle.hpp"
#include "commands/dispatcher.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "db/db.hpp"
#include "platform/allocator.hpp"
#include "shell/headless_shell.hpp"
#include "shell/page_calls.hpp"
#include "support/library_seed.hpp"
#include "support/temp_dir.hpp"

using namespace qm;
using namespace std::chrono_literals;

namespace {

// The first argument of a measuring child (and of nothing else).
constexpr const char* CHILD_MARKER = "--transport-bench-child";

double rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The window's side: takes each answer's text, reads it through as a
// transport would, frees it.
class Window {
 public:
  Window() : thread_([this] { run(); }) {}
  ~Window() {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void hand(std::shared_ptr<JsonText> text) {
    {
      std::lock_guard l(m_);
      queue_.push_back(std::move(text));
    }
    cv_.notify_all();
  }
  // Waits until `n` answers have been read and freed.
  void wait_for(std::size_t n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return freed_ >= n; });
  }
  std::size_t bytes() const { return bytes_; }

 private:
  void run() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto text = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      unsigned sum = 0;
      for (char c : text->view()) sum += static_cast<unsigned char>(c);
      bytes_ = text->size() + (sum & 1);
      text.reset();
      l.lock();
      ++freed_;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<JsonText>> queue_;
  std::size_t freed_ = 0;
  std::size_t bytes_ = 0;
  bool done_ = false;
  std::thread thread_;
};

int child(bool bounded, int answers, int games) {
  if (bounded) platform::bound_allocator_retention();
  test::TempDir dir;
  auto conn = db::open(dir.path());
  if (!conn) return 2;
  auto database = std::make_shared<db::Db>(std::move(*conn));
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  test::seed_library(*database, games, now);
  runtime::global().ensure_running();
  shell::HeadlessShell headless(dir.path(), {"bench"}, {});
  AppHandle app(headless);
  app.manage(database);
  auto context = *config::build_context();
  shell::PageCalls calls(headless, context, &app, commands::handle_page_call);
  Window window;
  std::vector<double> at;
  bool failed = false;
  for (int i = 1; i <= answers; ++i) {
    calls.handle(shell::MAIN_WINDOW, true, "library_get", Json{{"forceRefresh", false}}, [&](bool ok, Json value) {
      if (!ok) failed = true;
      window.hand(std::make_shared<JsonText>(std::move(value)));
    });
    window.wait_for(static_cast<std::size_t>(i));
    if (i == 1 || i == 10 || i == answers) at.push_back(rss_mib());
  }
  std::this_thread::sleep_for(2s);
  at.push_back(rss_mib());
  runtime::global().shutdown();
  if (failed) return 3;
  std::printf("%.1f %.1f %.1f %.1f %zu\n", at[0], at[1], at[2], at[3], window.bytes());
  return 0;
}

struct Run {
  double first = 0, tenth = 0, last = 0, rest = 0;
  std::size_t bytes = 0;
  bool ok = false;
};

Run run_child(const char* self, bool bounded, int answers, int games) {
  int out[2];
  Run r;
  if (pipe(out) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string a = std::to_string(answers), g = std::to_string(games);
    execl(self, self, CHILD_MARKER, bounded ? "bounded" : "defaults", a.c_str(), g.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[256] = {};
  std::string line;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(line.c_str(), "%lf %lf %lf %lf %zu", &r.first, &r.tenth, &r.last, &r.rest, &r.bytes) == 5;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // A child is exec'd as `self CHILD_MARKER <setting> <answers> <games>`;
  // any other form is the parent, which never runs a child's work itself.
  if (argc >= 2 && std::strcmp(argv[1], CHILD_MARKER) == 0) {
    if (argc != 5) return 64;
    return child(std::strcmp(argv[2], "bounded") == 0, std::atoi(argv[3]), std::atoi(argv[4]));
  }
  int answers = 200, games = 100'000, runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--answers") == 0) answers = std::max(10, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--games") == 0) games = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::printf("back end alone: %d answers of library_get, %d cached games, %d runs of each setting in turns\n", answers,
              games, runs);
  std::printf("%-22s %9s %9s %9s %9s %8s %10s\n", "allocator", "1st MiB", "10th MiB", "last MiB", "rest MiB", "last/10th",
              "answer MB");
  std::vector<double> flat[2];
  for (int r = 0; r < runs; ++r) {
    for (bool bounded : {true, false}) {
      const Run x = run_child(self.c_str(), bounded, answers, games);
      if (!x.ok) {
        std::printf("%-22s failed\n", bounded ? "bounded (the program)" : "glibc defaults");
        return 1;
      }
      flat[bounded ? 0 : 1].push_back(x.last / x.tenth);
      std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %8.3f %10.1f\n", bounded ? "bounded (the program)" : "glibc defaults",
                  x.first, x.tenth, x.last, x.rest, x.last / x.tenth, static_cast<double>(x.bytes) / 1e6);
    }
  }
  for (int k = 0; k < 2; ++k) {
    auto v = flat[k];
    std::sort(v.begin(), v.end());
    std::printf("%-22s last/10th min %.3f median %.3f max %.3f\n", k == 0 ? "bounded (the program)" : "glibc defaults",
                v.front(), v[v.size() / 2], v.back());
  }
  return 0;
}
