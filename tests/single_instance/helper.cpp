// A program that takes part in the single-instance handshake, for the tests:
//   single_instance_helper RUNTIME_DIR [ARGS...]
// As the first instance it prints "primary", waits for one second start and
// prints what it received as JSON, then exits 0. As a later instance it
// prints "forwarded" and exits 0. On failure it prints the error and exits 3.
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "single_instance/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  qm::single_instance::Options opts;
  opts.runtime_dir = argv[1];
  std::vector<std::string> args(argv, argv + argc);
  std::mutex m;
  std::condition_variable cv;
  std::optional<qm::Json> got;
  auto listener = qm::single_instance::claim(opts, args, std::filesystem::current_path().string(),
                                             [&](std::vector<std::string> a, std::string cwd) {
                                               std::lock_guard l(m);
                                               got = qm::Json{{"args", a}, {"cwd", cwd}};
                                               cv.notify_all();
                                             });
  if (!listener) {
    std::cout << "error " << listener.error().message << std::endl;
    return 3;
  }
  if (!*listener) {
    std::cout << "forwarded" << std::endl;
    return 0;
  }
  std::cout << "primary" << std::endl;
  std::unique_lock l(m);
  if (!cv.wait_for(l, std::chrono::seconds(20), [&] { return got.has_value(); })) return 4;
  std::cout << qm::dump_json(*got) << std::endl;
  return 0;
}
