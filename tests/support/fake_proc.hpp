#pragma once
// A process table of the test's own in place of /proc (platform::proc's
// root) for as long as it lives: each process a folder with its executable's
// link and its command line.
#include <filesystem>
#include <string>

#include "platform/proc.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

struct FakeProc {
  TempDir dir;

  FakeProc() { platform::proc::set_root(dir.path()); }
  ~FakeProc() { platform::proc::set_root(std::nullopt); }
  FakeProc(const FakeProc&) = delete;
  FakeProc& operator=(const FakeProc&) = delete;

  // A process `pid` running `exe` with `argv0` as its only argument.
  void process(int pid, const std::string& exe, const std::string& argv0) const {
    const auto folder = dir / std::to_string(pid);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(exe, folder / "exe");
    write_file(folder / "cmdline", argv0 + std::string(1, '\0'));
  }
  // Process `pid` is gone.
  void end(int pid) const { std::filesystem::remove_all(dir / std::to_string(pid)); }
};

}  // namespace qm::test
