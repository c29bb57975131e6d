/*
 * Tests claim(), which makes the first start the running instance and lets a later start hand its
 * arguments and working directory over through a Unix socket in a private folder. A claim yields a
 * listener for the instance itself, an empty listener for a start that was forwarded, or an error.
 * The place is held as long as the listener lives. One test runs real helper processes and reads
 * their output, while the others call claim() inside the test process and collect received starts
 * in a Recorder.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/json.hpp"
#include "single_instance/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace qm::single_instance;
using namespace std::chrono_literals;

// A child process running the helper, with its stdout readable line by line.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  // The args become the child's whole argv, program name included, while the program that runs is
  // fixed by QM_SINGLE_INSTANCE_HELPER. If the pipe fails, pid stays -1 and out stays null, so
  // line() gives an empty string.
  Child(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    int p[2];
    if (::pipe(p) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      ::close(p[0]);
      ::close(p[1]);
      // Exit codes 9 and 8 tell a failed chdir from a failed exec. _exit keeps the forked copy
      // from running the parent's exit handlers or flushing its buffers.
      if (::chdir(cwd.c_str()) != 0) ::_exit(9);
      std::vector<char*> argv;
      // The cast only satisfies the signature of execv, which does not write to the strings.
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(QM_SINGLE_INSTANCE_HELPER, argv.data());
      ::_exit(8);
    }
    ::close(p[1]);
    // The parent has closed its write end, so a child that exits causes end of file instead of a
    // read that never returns.
    out = ::fdopen(p[0], "r");
  }
  // When a failed assertion leaves the test early, this ends the helper and reaps it, so that no
  // process stays behind.
  ~Child() {
    if (out) ::fclose(out);
    if (pid > 0 && !waited) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Blocks until a line or end of file arrives, and gives an empty string for the latter.
  std::string line() {
    char buf[4096];
    if (!out || !::fgets(buf, sizeof buf, out)) return {};
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Once reaped, the pid may be reused by the system, so the destructor must not signal it any
    // more.
    waited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool waited = false;
};

TEST(SingleInstance, SecondProcessHandsOverArgumentsAndExitsZero) {
  qm::test::TempDir runtime, elsewhere;
  ::chmod(runtime.path().c_str(), 0700);
  Child first({QM_SINGLE_INSTANCE_HELPER, runtime.path().string()}, runtime.path());
  // Reading this line makes sure that the first process holds the claim before the second starts;
  // otherwise either could win.
  ASSERT_EQ(first.line(), "primary");

  // Another program name and another folder than the first, so values taken from the wrong process
  // would show.
  Child second({"quillmarsh", runtime.path().string(), "--background", "two words"}, elsewhere.path());
  EXPECT_EQ(second.line(), "forwarded");
  EXPECT_EQ(second.wait(), 0);

  auto got = qm::parse_json(first.line());
  ASSERT_TRUE(got);
  // The argument with a space must arrive as one element, not two.
  EXPECT_EQ((*got)["args"], (qm::Json{"quillmarsh", runtime.path().string(), "--background", "two words"}));
  EXPECT_EQ((*got)["cwd"], elsewhere.path().string());
  EXPECT_EQ(first.wait(), 0);

  // The folder is private, and the first instance removed its socket on exit.
  struct stat st {};
  ASSERT_EQ(::stat((runtime.path() / "dev.hestmoor.quillmarsh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(runtime.path() / "dev.hestmoor.quillmarsh" / "instance.sock"));
}

// Records second starts, as the shell's main loop would receive them.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
  std::vector<std::function<void()>> posted;
  // The callback keeps a pointer to this Recorder, so the Recorder must outlive the listener. The
  // lock is there because a call may come from another thread than the test's.
  Callback callback() {
    return [this](std::vector<std::string> a, std::string c) {
      std::lock_guard l(m);
      calls.emplace_back(std::move(a), std::move(c));
      cv.notify_all();
    };
  }
};

TEST(SingleInstance, StaleSocketIsReplacedAndCallbackGoesThroughTheDispatchHook) {
  qm::test::TempDir runtime;
  Options opts;
  opts.runtime_dir = runtime.path();
  // Creates the folder ahead of claim(), so that the stale socket can be put there.
  auto folder = private_folder(opts);
  ASSERT_TRUE(folder);
  // A socket file nobody listens on, as a crashed instance leaves it.
  {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (*folder / "instance.sock").c_str());
    // Binding creates the file and closing does not remove it, so claim() finds a path that
    // refuses connections.
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }
  Recorder rec;
  std::vector<std::function<void()>> queue;
  std::mutex qm_;
  // The hook only stores the job. The queue and its mutex are declared before the listener and so
  // outlive it.
  auto first = claim(opts, {"quillmarsh"}, "/", rec.callback(), [&](std::function<void()> job) {
    std::lock_guard l(qm_);
    queue.push_back(std::move(job));
  });
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(*first);

  // There is no wait after this call: the checks below need the job to be queued by the time it
  // returns.
  auto second = claim(opts, {"quillmarsh", "x"}, "/home", {});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_FALSE(*second);
  // The callback waits in the dispatch queue until the "main loop" runs it.
  {
    std::lock_guard l(rec.m);
    EXPECT_TRUE(rec.calls.empty());
  }
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard l(qm_);
    // Takes the jobs out under the lock, so that they run without it.
    jobs.swap(queue);
  }
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  ASSERT_EQ(rec.calls.size(), 1u);
  EXPECT_EQ(rec.calls[0].first, (std::vector<std::string>{"quillmarsh", "x"}));
  EXPECT_EQ(rec.calls[0].second, "/home");

  // Once the first instance is gone, the next start becomes the instance.
  first->reset();
  auto third = claim(opts, {"quillmarsh"}, "/", {});
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

TEST(SingleInstance, FolderMustBeOursAndPrivate) {
  qm::test::TempDir runtime;
  Options opts;
  opts.runtime_dir = runtime.path();
  const auto dir = runtime.path() / "dev.hestmoor.quillmarsh";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  // A folder of our own with mode 0755 is tightened to 0700 rather than refused.
  ASSERT_TRUE(private_folder(opts));
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::remove(dir);
  // The link leads to a folder we own, yet it must be refused: what counts is the entry itself,
  // not its target.
  std::filesystem::create_directory_symlink(runtime.path(), dir);
  auto r = claim(opts, {"q"}, "/", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, InstanceError::Kind::Folder);
  std::filesystem::remove(dir);

  // Only root can give the folder to another user, so other users skip this part.
  if (::getuid() == 0) {
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    r = claim(opts, {"q"}, "/", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstanceError::Kind::Folder);
  }
}

TEST(SingleInstance, AnotherUsersConnectionIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  qm::test::TempDir runtime;
  Options opts;
  opts.runtime_dir = runtime.path();
  Recorder rec;
  auto first = claim(opts, {"quillmarsh"}, "/", rec.callback());
  ASSERT_TRUE(first && *first);
  // Let the other user reach the socket; only the peer check stands in the way.
  ::chmod(runtime.path().c_str(), 0755);
  ::chmod((*first)->folder().c_str(), 0755);
  ::chmod((*first)->socket_path().c_str(), 0777);

  const std::string body = R"({"args":["intruder"],"cwd":"/"})";
  // A frame is a four-byte length, highest byte first, and then the body. The body has 31 bytes,
  // so setting the last length byte is enough; that holds up to 255. The frame is well formed, so
  // a refusal cannot be blamed on its contents.
  std::string frame(4, '\0');
  frame[3] = static_cast<char>(body.size());
  frame += body;
  const std::string path = (*first)->socket_path().string();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after giving up root the process could no longer change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(11);
    // The refused connection may already be closed: a failed send is fine.
    (void)!::send(s, frame.data(), frame.size(), MSG_NOSIGNAL);
    char ack = 0;
    const ssize_t n = ::read(s, &ack, 1);
    ::_exit(n == 1 ? 0 : 12);  // 12: closed without an acknowledgement
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Codes 10 and 11 would mean that the child never got connected, so 12 shows that the refusal
  // came after connecting.
  EXPECT_EQ(WEXITSTATUS(status), 12);
  // A callback that should not come cannot be waited for, so this leaves a wrong one some time to
  // show up.
  std::this_thread::sleep_for(50ms);
  std::lock_guard l(rec.m);
  EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
