/*
 * Starts a named thread around a given body and keeps failures from escaping as exceptions. A
 * thread that cannot be created is returned as a WorkerError; an exception thrown later by the
 * body is reported from the thread itself.
 */
#include "lighting/worker.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <utility>

#include "core/runtime.hpp"

namespace qm::lighting {

std::expected<std::jthread, WorkerError> start_worker(std::string_view name, WorkerBody body) {
  // The system keeps 15 bytes of a thread's name.
  std::string shown(name.substr(0, 15));
  try {
    return std::jthread([shown = std::move(shown), body = std::move(body)](std::stop_token stop) {
      (void)pthread_setname_np(pthread_self(), shown.c_str());
      // An exception that leaves a thread's function ends the whole process through
      // std::terminate, so it has to be caught inside the thread.
      try {
        body(std::move(stop));
      } catch (...) {
        runtime::report_failure("lighting", shown + ": " + runtime::describe(std::current_exception()));
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(WorkerError{e.what()});
  }
}

}  // namespace qm::lighting
