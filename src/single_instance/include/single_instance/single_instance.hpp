#pragma once
// Single instance: the first start of the program listens on a Unix socket in
// a folder of its own under $XDG_RUNTIME_DIR (mode 0700); a later start of the
// same user connects, sends its arguments and working folder, waits for the
// acknowledgement and then ends. A lock file held by the running instance
// decides who is first, so a socket left behind by a crashed instance is
// replaced. Connections from another user (SO_PEERCRED) are refused, and the
// running instance is checked the same way by the second start.
//
//   auto claim = single_instance::claim(opts, args, cwd, on_second_instance, post_to_main_loop);
//   if (!claim) ...                 // no folder or socket: run without it, or stop
//   else if (!*claim) exit(0);      // handed over to the running instance
//   else keep *claim alive until exit.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qm::single_instance {

// Called in the running instance with the second start's arguments (program
// path first) and working folder.
using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

// Runs a job on the thread the callback belongs on (for the GTK shell: posts
// it to the main loop). Empty: the callback runs on the listener's own thread.
using Dispatch = std::function<void(std::function<void()> job)>;

struct Options {
  std::string app_id = "dev.hestmoor.quillmarsh";  // names the folder
  // The base folder; default $XDG_RUNTIME_DIR, or /tmp with a per-user name when unset.
  std::optional<std::filesystem::path> runtime_dir;
  // How long a second start waits for the running instance to answer.
  std::chrono::milliseconds timeout{5000};
};

struct InstanceError {
  enum class Kind {
    Folder,   // the folder cannot be made, or is not ours or not private
    Socket,   // socket, bind, listen or the lock failed
    NoAnswer  // a running instance holds the lock but did not acknowledge in time
  };
  Kind kind = Kind::Socket;
  std::string message;
};
std::string_view code(const InstanceError& e);  // "single_instance_error"

// The running instance's side: accepts second starts on a thread of its own
// until destroyed (which closes the socket and releases the lock).
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::filesystem::path& socket_path() const;
  const std::filesystem::path& folder() const;

  struct Impl;
  explicit Listener(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Becomes the running instance (a Listener) or hands `args` and `cwd` to the
// running one (null once it acknowledged; the caller then exits with code 0).
// All descriptors are close-on-exec, so a process that replaces itself with
// exec (the restart after an update) gives the instance up.
std::expected<std::unique_ptr<Listener>, InstanceError> claim(const Options& options,
                                                              const std::vector<std::string>& args,
                                                              const std::string& cwd, Callback callback,
                                                              Dispatch dispatch = {});

// The folder that `claim` uses for these options (made and checked).
std::expected<std::filesystem::path, InstanceError> private_folder(const Options& options);

}  // namespace qm::single_instance
