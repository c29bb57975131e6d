/*
 * Reads facts about processes from /proc, or from the folder that set_root puts in its place. Each
 * query resolves root() anew, so a process may vanish between two of them.
 */
#include "platform/proc.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <system_error>

namespace qm::platform::proc {

namespace {

std::mutex g_mutex;
// Built on first use, so it is ready even during static initialisation. Callers hold g_mutex.
std::optional<std::filesystem::path>& override_root() {
  static std::optional<std::filesystem::path> r;
  return r;
}

std::filesystem::path pid_dir(int pid) { return root() / std::to_string(pid); }

std::optional<int> parse_pid(const std::string& name) {
  // The largest int, 2147483647, has ten digits.
  if (name.empty() || name.size() > 10) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), v);
  // "12a" parses as 12 but stops before the end, so it is refused, as are "self" and "0".
  if (ec != std::errc{} || p != name.data() + name.size() || v <= 0) return std::nullopt;
  return v;
}

// Reads a small pseudo-file whole; /proc files report size 0, so read until EOF.
std::optional<std::string> read_small(const std::filesystem::path& p, std::size_t cap) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Longer content is cut to the cap, not reported as a failure.
    if (out.size() > cap) {
      out.resize(cap);
      break;
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

std::filesystem::path root() {
  std::lock_guard l(g_mutex);
  return override_root().value_or("/proc");
}

void set_root(std::optional<std::filesystem::path> folder) {
  std::lock_guard l(g_mutex);
  override_root() = std::move(folder);
}

// nullopt means that the folder could not be opened; an error midway keeps the pids found so far.
std::optional<std::vector<int>> read_pids() {
  std::vector<int> pids;
  std::error_code ec;
  std::filesystem::directory_iterator it(root(), ec), end;
  if (ec) return std::nullopt;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (auto pid = parse_pid(it->path().filename().string())) pids.push_back(*pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::vector<int> list_pids() { return read_pids().value_or(std::vector<int>{}); }

bool exists(int pid) {
  if (pid <= 0) return false;
  std::error_code ec;
  return std::filesystem::is_directory(pid_dir(pid), ec);
}

std::optional<std::string> exe_path(int pid) {
  if (pid <= 0) return std::nullopt;
  std::error_code ec;
  auto target = std::filesystem::read_symlink(pid_dir(pid) / "exe", ec);
  if (ec) return std::nullopt;
  std::string s = target.string();
  // The kernel appends this to the link's target once the executable has been unlinked, for
  // instance replaced while running.
  constexpr std::string_view deleted = " (deleted)";
  if (s.size() > deleted.size() && s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return s;
}

std::optional<std::string> comm(int pid) {
  if (pid <= 0) return std::nullopt;
  auto raw = read_small(pid_dir(pid) / "comm", 64);
  if (!raw) return std::nullopt;
  // The kernel ends the name with a newline.
  if (!raw->empty() && raw->back() == '\n') raw->pop_back();
  return raw;
}

std::optional<std::vector<std::string>> cmdline(int pid) {
  if (pid <= 0) return std::nullopt;
  // Command lines are at most a few pages; 1 MiB is far above any real one.
  auto raw = read_small(pid_dir(pid) / "cmdline", 1u << 20);
  if (!raw) return std::nullopt;
  std::vector<std::string> args;
  std::size_t start = 0;
  // Each argument ends with a NUL: "a\0\0b\0" gives "a", an empty argument and "b". Text without a
  // final NUL is taken to its end, and an empty file gives an empty list.
  while (start < raw->size()) {
    std::size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.emplace_back(raw->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace qm::platform::proc
