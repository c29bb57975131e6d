/*
 * Keeps one running instance per user and application id, and passes the arguments of a later
 * start to it. A process calls claim, which takes a file lock in a private folder: the holder of
 * the lock serves a Unix socket through a Listener, and a process that finds the lock taken sends
 * its arguments and working folder there as length-prefixed JSON and waits for one acknowledgement
 * byte. The lock decides who owns the socket file, so the file is replaced or removed only while
 * the lock is held. A background thread accepts the connections until the Listener is destroyed.
 */
#include "single_instance/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"

namespace qm::single_instance {

namespace {

using Kind = InstanceError::Kind;
using Clock = std::chrono::steady_clock;

// Limit in bytes for the JSON body, without its 4-byte length prefix. The sender checks it before
// sending and the receiver before allocating, so both ends have to agree on it.
constexpr std::uint32_t MAX_MESSAGE = 1 << 20;
constexpr char ACK = 'A';
constexpr std::chrono::milliseconds PEER_READ_TIMEOUT{2000};

InstanceError err(Kind k, std::string m) { return InstanceError{k, std::move(m)}; }
// Has to run before another library call changes errno.
std::string errno_text() { return std::strerror(errno); }

// Sole owner of a file descriptor, with -1 meaning empty. Moving empties the source, so a
// descriptor is closed once, and reset may be called repeatedly.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

// Asks the kernel who is at the other end, so the answer does not depend on anything the peer
// sends. Both sides use it: serve on an accepted connection, hand_over on a connected one. A
// failed query counts as another user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

void set_timeouts(int fd, std::chrono::milliseconds t) {
  // A zero timeval means no timeout at all, so a limit that is used up or negative is raised to 1
  // ms. For example, 1500 ms becomes 1 s and 500000 us. The limit applies to each blocking call,
  // not to a whole message.
  if (t.count() < 1) t = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the process. A send may take part of the data, hence the loop.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed early, and a negative value includes an expired timeout. Either
    // way a partly filled buffer is reported as failure.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

std::optional<sockaddr_un> address_of(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto s = p.string();
  // The path must fit together with its terminating null, which the copy below includes. A longer
  // path gives no address, as a truncated one would name a different file.
  if (s.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Makes (or checks) a folder of ours with mode 0700. `fix_mode`: a folder of
// ours with a wider mode is narrowed; otherwise it is refused.
std::expected<void, InstanceError> own_private_dir(const std::filesystem::path& dir, bool fix_mode) {
  // A folder that exists already is accepted here, because the checks below decide whether it can
  // be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(err(Kind::Folder, fmt::format("cannot create the instance folder: {}", errno_text())));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link placed at this path fails the folder check
  // instead of passing on behalf of its target.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(err(Kind::Folder, fmt::format("cannot inspect the instance folder: {}", errno_text())));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(err(Kind::Folder, "the instance folder is not a folder"));
  if (st.st_uid != ::getuid()) return std::unexpected(err(Kind::Folder, "the instance folder belongs to another user"));
  if ((st.st_mode & 0777) != 0700) {
    if (!fix_mode || ::chmod(dir.c_str(), 0700) != 0)
      return std::unexpected(err(Kind::Folder, "the instance folder is not private"));
  }
  return {};
}

}  // namespace

std::string_view code(const InstanceError&) { return "single_instance_error"; }

std::expected<std::filesystem::path, InstanceError> private_folder(const Options& options) {
  // The id becomes a single path component; a slash or a dot name would lead to a folder other
  // than a child of the base.
  if (options.app_id.empty() || options.app_id.find('/') != std::string::npos || options.app_id == "." ||
      options.app_id == "..")
    return std::unexpected(err(Kind::Folder, "invalid application id"));
  std::filesystem::path base;
  bool in_runtime_dir = true;
  // An explicit runtime_dir wins over the environment, and a relative XDG_RUNTIME_DIR is ignored.
  // With neither, id "demo" and user 1000 give /tmp/demo-1000; the user id keeps the folders of
  // different users apart in the shared place.
  if (options.runtime_dir) {
    base = *options.runtime_dir;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x == '/') {
    base = x;
  } else {
    in_runtime_dir = false;
  }
  std::filesystem::path dir = in_runtime_dir ? base / options.app_id
                                             : std::filesystem::path("/tmp") /
                                                   fmt::format("{}-{}", options.app_id, ::getuid());
  // Outside the runtime folder, someone else may have made the folder first:
  // it is only used when it already is ours and private.
  auto ok = own_private_dir(dir, in_runtime_dir);
  if (!ok) return std::unexpected(ok.error());
  return dir;
}

// State shared by the Listener and its thread. The fields are filled in before the thread starts
// and are not changed until it has been joined, which is why there is no mutex.
struct Listener::Impl {
  std::filesystem::path folder;
  std::filesystem::path socket_path;
  Fd lock;
  Fd listen;
  Fd stop_read;
  Fd stop_write;
  Callback callback;
  Dispatch dispatch;
  std::thread thread;

  // Handles one connection: checks the peer, reads and validates the message, passes it on and
  // acknowledges it. Each early return leaves out the acknowledgement, and run then closes the
  // connection, so the sender sees a failure.
  void serve(int fd) {
    if (!same_user(fd)) return;  // another user's start: refused
    set_timeouts(fd, PEER_READ_TIMEOUT);
    unsigned char len_bytes[4];
    if (!read_all(fd, len_bytes, 4)) return;
    // The length is big-endian, matching the frame built in claim: bytes 0, 0, 1, 44 give 256 + 44
    // = 300.
    const std::uint32_t len = (std::uint32_t{len_bytes[0]} << 24) | (std::uint32_t{len_bytes[1]} << 16) |
                              (std::uint32_t{len_bytes[2]} << 8) | std::uint32_t{len_bytes[3]};
    if (len > MAX_MESSAGE) return;
    std::string body(len, '\0');
    if (!read_all(fd, body.data(), len)) return;
    auto doc = parse_json(body);
    if (!doc || !doc->is_object()) return;
    auto a = doc->find("args");
    auto c = doc->find("cwd");
    if (a == doc->end() || !a->is_array() || c == doc->end() || !c->is_string()) return;
    std::vector<std::string> args;
    for (const auto& v : *a) {
      if (!v.is_string()) return;
      args.push_back(v.get<std::string>());
    }
    std::string cwd = c->get<std::string>();
    if (callback) {
      // The job owns copies of the callback and the message and refers to nothing in Impl, so a
      // dispatcher may run it after serve has returned. It moves its arguments out, so it is meant
      // to run once. Exceptions from the callback stop inside it.
      auto job = [cb = callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
        try {
          cb(std::move(args), std::move(cwd));
        } catch (...) {
        }
      };
      // Without a dispatcher the callback runs on the listener thread, which delays both the
      // acknowledgement and later connections until it returns.
      if (dispatch) {
        dispatch(std::move(job));
      } else {
        job();
      }
    }
    // With a dispatcher this confirms that the job was handed over, not that the callback has
    // finished.
    const char ack = ACK;
    (void)write_all(fd, &ack, 1);
  }

  void run() {
    pollfd fds[2] = {{listen.fd, POLLIN, 0}, {stop_read.fd, POLLIN, 0}};
    while (true) {
      // Waits without a time limit; the stop pipe is what wakes the thread for shutdown.
      const int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the listening socket, so a shutdown wins over a connection that is waiting.
      if (fds[1].revents) return;
      if (fds[0].revents & POLLIN) {
        Fd conn(::accept4(listen.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn) continue;
        try {
          serve(conn.fd);
        } catch (...) {
        }
      }
    }
  }
};

Listener::Listener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the stop byte wakes poll, and the join ensures that the thread no longer uses
// the descriptors closed afterwards. The join also waits for a message being served, and it must
// not happen on the listener thread itself, as a thread cannot join itself.
Listener::~Listener() {
  if (!impl_) return;
  const char b = 1;
  (void)!::write(impl_->stop_write.fd, &b, 1);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->listen.reset();
  ::unlink(impl_->socket_path.c_str());
  impl_->lock.reset();  // releases the lock last: nobody binds before the socket is gone
}

const std::filesystem::path& Listener::socket_path() const { return impl_->socket_path; }
const std::filesystem::path& Listener::folder() const { return impl_->folder; }

namespace {

// With the lock held: replaces any stale socket file and listens.
std::expected<std::unique_ptr<Listener>, InstanceError> listen_on(std::filesystem::path folder, Fd lock,
                                                                  const sockaddr_un& addr, Callback cb,
                                                                  Dispatch dispatch) {
  // Impl takes the lock over first, so an early error return below destroys it and releases the
  // lock, letting another process try.
  auto impl = std::make_unique<Listener::Impl>();
  impl->folder = std::move(folder);
  impl->socket_path = addr.sun_path;
  impl->lock = std::move(lock);
  impl->callback = std::move(cb);
  impl->dispatch = std::move(dispatch);
  ::unlink(addr.sun_path);  // left by an instance that did not end cleanly
  impl->listen = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listen) return std::unexpected(err(Kind::Socket, fmt::format("socket: {}", errno_text())));
  if (::bind(impl->listen.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(err(Kind::Socket, fmt::format("bind: {}", errno_text())));
  ::chmod(addr.sun_path, 0600);
  // Until this call succeeds, connecting is refused. A second process sees that as NotListening
  // and tries again, which covers the gap between taking the lock and listening.
  if (::listen(impl->listen.fd, 16) != 0)
    return std::unexpected(err(Kind::Socket, fmt::format("listen: {}", errno_text())));
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(err(Kind::Socket, fmt::format("pipe: {}", errno_text())));
  impl->stop_read = Fd(pipefd[0]);
  impl->stop_write = Fd(pipefd[1]);
  try {
    // The thread keeps a plain pointer to Impl. It stays valid when the unique_ptr moves into the
    // Listener, because the object itself does not move.
    auto* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
  } catch (const std::exception&) {
    return std::unexpected(err(Kind::Socket, "cannot start the listener thread"));
  }
  return std::make_unique<Listener>(std::move(impl));
}

// NotListening is the one outcome that claim retries, since nothing has been sent at that point.
// After sending, a retry could deliver the same message twice, so Failed is final.
enum class Handover { Done, NotListening, Failed };

// One attempt to hand the message to the running instance.
Handover hand_over(const sockaddr_un& addr, const std::string& frame, Clock::time_point deadline,
                   std::string& why) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) {
    why = fmt::format("socket: {}", errno_text());
    return Handover::Failed;
  }
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    why = fmt::format("connect: {}", errno_text());
    return Handover::NotListening;
  }
  if (!same_user(s.fd)) {
    why = "the instance socket is served by another user";
    return Handover::Failed;
  }
  // Gives the exchange what is left until the deadline, so time spent on earlier attempts is
  // deducted.
  set_timeouts(s.fd, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  char ack = 0;
  if (!write_all(s.fd, frame.data(), frame.size()) || !read_all(s.fd, &ack, 1) || ack != ACK) {
    why = "the running instance did not acknowledge";
    return Handover::Failed;
  }
  return Handover::Done;
}

}  // namespace

// Returns a Listener when this process is the one instance, a null pointer when the running
// instance took the message, and an error otherwise. Callers have to tell the null success apart
// from the error.
std::expected<std::unique_ptr<Listener>, InstanceError> claim(const Options& options,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, Callback callback,
                                                              Dispatch dispatch) {
  try {
    auto folder = private_folder(options);
    if (!folder) return std::unexpected(folder.error());
    const auto lock_path = *folder / "instance.lock";
    const auto sock_path = *folder / "instance.sock";
    auto addr = address_of(sock_path);
    if (!addr) return std::unexpected(err(Kind::Socket, "the socket path is too long"));

    // The lock file stays on disk after exit: if it were deleted, two processes could hold locks
    // on different files of the same name. O_CLOEXEC matters because a program started from here
    // would otherwise inherit the descriptor and keep the lock alive.
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return std::unexpected(err(Kind::Socket, fmt::format("lock file: {}", errno_text())));

    Json msg{{"args", args}, {"cwd", cwd}};
    const std::string body = dump_json(msg);
    // Checked before the lock is tried, so arguments that are too long fail for a first instance
    // as well.
    if (body.size() > MAX_MESSAGE) return std::unexpected(err(Kind::Socket, "the arguments are too long"));
    std::string frame(4, '\0');
    const auto len = static_cast<std::uint32_t>(body.size());
    frame[0] = static_cast<char>(len >> 24);
    frame[1] = static_cast<char>(len >> 16);
    frame[2] = static_cast<char>(len >> 8);
    frame[3] = static_cast<char>(len);
    frame += body;

    const auto deadline = Clock::now() + options.timeout;
    std::string why = "the running instance did not answer";
    while (true) {
      // The lock is tried again on each round, so this process takes over if the running instance
      // ends in the meantime.
      if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
        return listen_on(*folder, std::move(lock), *addr, std::move(callback), std::move(dispatch));
      if (errno != EWOULDBLOCK && errno != EINTR)
        return std::unexpected(err(Kind::Socket, fmt::format("lock: {}", errno_text())));
      // Another instance holds the lock: it is running, or about to listen.
      switch (hand_over(*addr, frame, deadline, why)) {
        case Handover::Done:
          return std::unique_ptr<Listener>{};
        case Handover::Failed:
          return std::unexpected(err(Kind::NoAnswer, why));
        case Handover::NotListening:
          break;
      }
      // Tested after an attempt, so even a zero timeout gets one try at the lock and one at the
      // socket. The reason reported is that of the last attempt.
      if (Clock::now() >= deadline) return std::unexpected(err(Kind::NoAnswer, why));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  } catch (const std::exception&) {
    return std::unexpected(err(Kind::Socket, "single instance setup failed"));
  }
}

}  // namespace qm::single_instance
