// The quillmarsh executable.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "lib/lib.hpp"
#include "platform/allocator.hpp"

int main(int argc, char** argv) {
  // Before any other thread: answers of many megabytes are built on worker
  // threads and freed on the window's, and must not stay in their arenas.
  qm::platform::bound_allocator_retention();
  const std::vector<std::string> args(argv, argv + argc);
  if (qm::cli::wants_invoke(args)) return qm::cli::run_invoke(args, std::cout, std::cerr);
  return qm::lib::run(argc, argv);
}
