#pragma once
// The worker threads of device backends (an SDK worker, a keep-alive
// sender, an event thread, a cloud worker). A backend's open starts them
// with `start_worker` and keeps the thread it returns; the backend is the
// thread's owner.
//
// Starting: when the system cannot make a thread, `start_worker` answers an
// error and the body never runs. The open then releases everything it has
// opened (devices, libraries, sessions) and gives no backend: the kind has
// nothing this time, and the process goes on.
//
// Stopping: the returned `std::jthread` requests the stop and joins when
// it is destroyed, so a backend destroyed without `shutdown` still leaves
// no thread behind. The body must return soon after its stop is requested:
// every wait it makes wakes on the token (a condition_variable_any wait
// with the token, `runtime::sleep_for`, a stop_callback that posts a quit
// message). Declare the thread after everything its body uses, so that it
// is joined before those go.
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace qm::lighting {

struct WorkerError {
  std::string message;  // the system's text, for logs and tests only
};

using WorkerBody = std::function<void(std::stop_token)>;

// Starts `body` on a thread named `name` (the first 15 bytes, as the
// system shows thread names). An exception escaping the body is reported
// (standard error and the error log, module "lighting") and ends the worker
// only.
std::expected<std::jthread, WorkerError> start_worker(std::string_view name, WorkerBody body);

}  // namespace qm::lighting
