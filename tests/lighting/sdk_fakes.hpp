#pragma once
// What the tests of the vendor-SDK backends share: a scenario run in a child
// process of its own (a library the backends load once per process then
// loads afresh), a handle on a fake SDK's control exports, and a process
// table with or without iCUE.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/proc.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// Runs `body` in a forked child and expects it to pass: the child reports
// its failures as they happen and exits with 1 when it had any. The parent
// must not have loaded what the scenario loads.
inline void in_child(const std::function<void()>& body) {
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 0;
    try {
      body();
      code = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (const std::exception& e) {
      std::cerr << "child threw: " << e.what() << "\n";
      code = 2;
    } catch (...) {
      code = 2;
    }
    std::cout.flush();
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the scenario's process died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the scenario failed in its own process (see above)";
}

// A fake SDK's library, opened by the test itself (by its path, or by its
// file name through the run path), for its control exports. It is the same
// loaded object the code under test gets, and it stays loaded while this
// handle lives.
class FakeSdk {
 public:
  explicit FakeSdk(const std::string& name_or_path) : handle_(dlopen(name_or_path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(std::string("cannot open the fake SDK: ") + dlerror());
  }
  ~FakeSdk() { dlclose(handle_); }
  FakeSdk(const FakeSdk&) = delete;
  FakeSdk& operator=(const FakeSdk&) = delete;

  template <class Fn>
  Fn* fn(const char* name) const {
    void* f = dlsym(handle_, name);
    if (!f) throw std::runtime_error(std::string("the fake SDK lacks ") + name);
    return reinterpret_cast<Fn*>(f);
  }

  // The text of a log export `std::size_t (char*, std::size_t, int clear)`.
  std::string log(const char* name, bool clear = false) const {
    auto* f = fn<std::size_t(char*, std::size_t, int)>(name);
    const std::size_t n = f(nullptr, 0, 0);
    std::string out(n + 1, '\0');
    f(out.data(), out.size(), clear ? 1 : 0);
    out.resize(n);
    return out;
  }

 private:
  void* handle_;
};

// The process table the iCUE check reads, with "iCUE.exe" running or not.
struct IcueProcesses {
  TempDir dir;
  explicit IcueProcesses(bool running) {
    write_file(dir / "1" / "comm", "systemd\n");
    if (running) write_file(dir / "42" / "comm", "iCUE.exe\n");
    platform::proc::set_root(dir.path());
  }
  ~IcueProcesses() { platform::proc::set_root(std::nullopt); }
  void set_running(bool running) {
    std::error_code ec;
    if (running)
      write_file(dir / "42" / "comm", "iCUE.exe\n");
    else
      std::filesystem::remove_all(dir / "42", ec);
  }
};

// Lines of a log text.
inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace qm::test
