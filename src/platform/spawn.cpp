/*
 * Starts a program as a process in its own session and collects its exit status so that it does
 * not stay a zombie. spawn_detached() checks its input, builds the argument and environment
 * arrays, calls posix_spawn and hands the pid to one process-wide Reaper, whose background thread
 * waits for the child. Callers and that thread share the pending list, the stop flag and the
 * thread handle under one mutex, with an eventfd to interrupt the wait. After stop_reaping()
 * programs can still be started, but their exits are no longer collected here.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <poll.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::platform {

namespace {

std::error_code sys_error(int e) { return {e, std::generic_category()}; }

// Reaps the started children when they end: one waiting thread for all of
// them, owned by this module. It sleeps in poll() on a pidfd per child and on
// an eventfd that wakes it for a new child or for the stop.
class Reaper {
 public:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Reaper() { stop(); }

  void add(pid_t pid) {
    std::lock_guard l(m_);
    if (stopped_) return;  // after the exit step: the child outlives us and init reaps it
    pending_.push_back(pid);
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token st) { run(st); });
    wake();
  }

  void stop() {
    std::jthread t;
    {
      std::lock_guard l(m_);
      stopped_ = true;
      // The handle is taken out under the lock but joined outside it: run() locks m_ on each pass,
      // so joining with the lock held could deadlock. A second call finds nothing to join and
      // returns.
      t = std::move(thread_);
    }
    if (!t.joinable()) return;
    // The request must come before the wake; otherwise the thread could wake, see no stop and go
    // back to a poll() without a timeout.
    t.request_stop();
    wake();
    t.join();
  }

 private:
  struct Child {
    pid_t pid;
    int fd;  // -1 without pidfd support: polled with WNOHANG
  };

  void wake() {
    // The eventfd adds this to a counter that lasts until it is read, so a wake sent outside
    // poll() is not lost. Two wakes leave 2, and one read in run() clears both.
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  static bool reaped(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    return r != 0;  // ended (reaped), or not our child any more
  }

  void run(std::stop_token st) {
    std::vector<Child> children;
    while (!st.stop_requested()) {
      {
        std::lock_guard l(m_);
        // An ended child keeps its pid until waitpid() collects it, so opening the pidfd before
        // the first reaped() call cannot hit a reused pid. A failed call gives -1, which selects
        // the WNOHANG fallback.
        for (pid_t pid : pending_) children.push_back({pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))});
        pending_.clear();
      }
      // A child that ends just after this check is not missed: its pidfd turns readable and the
      // poll() below returns at once.
      std::erase_if(children, [](const Child& c) {
        if (!reaped(c.pid)) return false;
        if (c.fd >= 0) ::close(c.fd);
        return true;
      });
      std::vector<pollfd> fds;
      bool all_fds = true;
      // The eventfd goes in first because the check after poll() looks at fds[0].
      if (wake_ >= 0) fds.push_back({wake_, POLLIN, 0});
      for (const auto& c : children) {
        if (c.fd >= 0)
          fds.push_back({c.fd, POLLIN, 0});
        else
          all_fds = false;
      }
      // Sleeps without limit when every event has a descriptor; otherwise wakes every 200 ms to
      // try waitpid() again.
      const int timeout = (all_fds && wake_ >= 0) ? -1 : 200;
      if (::poll(fds.data(), fds.size(), timeout) > 0 && wake_ >= 0 && (fds[0].revents & POLLIN)) {
        std::uint64_t n = 0;
        (void)!::read(wake_, &n, sizeof n);
      }
    }
    // Children still running at the stop are not waited for; just their descriptors are closed.
    for (const auto& c : children)
      if (c.fd >= 0) ::close(c.fd);
  }

  const int wake_;
  std::mutex m_;
  std::vector<pid_t> pending_;
  bool stopped_ = false;
  std::jthread thread_;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

// The inherited environment with `overrides` applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
      // The size test keeps the index in range, and the '=' test demands the whole name: an
      // override of "HOME" replaces "HOME=/root" but leaves "HOMEPAGE=x" alone.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

std::expected<int, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const SpawnOptions& options) {
  const std::string path = program.string();
  if (path.empty()) return std::unexpected(sys_error(ENOENT));
  if (path.find('\0') != std::string::npos) return std::unexpected(sys_error(EINVAL));
  for (const auto& a : args)
    if (a.find('\0') != std::string::npos) return std::unexpected(sys_error(EINVAL));
  // The view needs its explicit length of 2, since a plain literal would end at the NUL and only
  // '=' would be searched for.
  for (const auto& [name, value] : options.env)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return std::unexpected(sys_error(EINVAL));

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(path);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken once argv_store is complete; a later reallocation would leave them
  // dangling. env_store below follows the same rule, and both must outlive the spawn call.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  char** env = environ;
  if (!options.env.empty()) {
    env_store = child_environment(options.env);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    env = envp.data();
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(sys_error(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(sys_error(rc));
  }
  // These functions return the error number instead of setting errno, so rc carries the first
  // failure past the remaining steps to the shared cleanup.
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  // Ignored signals and the signal mask survive exec, so both are reset here; the child would
  // otherwise inherit this process's choices.
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  if (rc == 0) {
    // glibc reports a failed exec of the child as the result of the call.
    rc = options.search_path ? posix_spawnp(&pid, path.c_str(), &actions, &attr, argv.data(), env)
                             : posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), env);
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(sys_error(rc));
  reaper().add(pid);
  return static_cast<int>(pid);
}

void stop_reaping() { reaper().stop(); }

}  // namespace qm::platform
