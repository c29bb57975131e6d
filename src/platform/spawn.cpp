#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace qm::platform {

namespace {

std::error_code sys_error(int e) { return {e, std::generic_category()}; }

// Reaps one child when it ends. One small waiting thread per started
// program: starts are rare (a click in the page), and a thread blocked in
// waitpid costs nothing until the child ends.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// The inherited environment with `overrides` applied.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : overrides) {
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
  for (const auto& [name, value] : options.env)
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return std::unexpected(sys_error(EINVAL));

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(path);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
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
  int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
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
  reap_in_background(pid);
  return static_cast<int>(pid);
}

}  // namespace qm::platform
