// The quillmarsh executable.
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "lib/lib.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (qm::cli::wants_invoke(args)) return qm::cli::run_invoke(args, std::cout, std::cerr);
  return qm::lib::run(argc, argv);
}
