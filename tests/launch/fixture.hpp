#pragma once
// Helpers of the opening and session tests: environment variables set for
// one test, the error log written to a temporary folder, a process table
// that makes the Steam client look alive, and scripts that record their
// arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/handle.hpp"
#include "core/json.hpp"
#include "error_log/error_log.hpp"
#include "error_log/testing.hpp"
#include "platform/proc.hpp"
#include "support/temp_dir.hpp"

namespace qm::test {

// Sets (or unsets, with none) an environment variable until destruction.
class EnvVar {
 public:
  EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~EnvVar() { set(old_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) ::setenv(name_.c_str(), v->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// The error log switched on into a temporary folder.
class ErrorLogCapture {
 public:
  explicit ErrorLogCapture(const AppHandle&) {
    error_log::testing::reset();
    error_log::init(dir_.path(), "00000000-0000-4000-8000-000000000000");
  }
  ~ErrorLogCapture() { error_log::testing::reset(); }

  // (error_code, module) of every record, in order.
  std::vector<std::pair<std::string, std::string>> records() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    if (!std::filesystem::exists(dir_.path() / "error.log", ec)) return out;
    const std::string text = read_file(dir_.path() / "error.log");
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t nl = text.find('\n', pos);
      auto j = parse_json(text.substr(pos, nl - pos));
      if (j) out.emplace_back((*j)["error_code"].get<std::string>(), (*j)["module"].get<std::string>());
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out;
  }

 private:
  TempDir dir_;
};

// A process table in which pid 4242 is the Linux Steam client
// (".../ubuntu12_32/steam"), or nothing runs.
class FakeProcTable {
 public:
  static constexpr int STEAM_PID = 4242;
  explicit FakeProcTable(bool steam_alive) {
    if (steam_alive) {
      const auto p = dir_.path() / std::to_string(STEAM_PID);
      std::filesystem::create_directories(p);
      std::filesystem::create_symlink("/home/u/.local/share/Steam/ubuntu12_32/steam", p / "exe");
      using namespace std::string_literals;
      write_file(p / "cmdline", "/home/u/.local/share/Steam/ubuntu12_32/steam\0-silent\0"s);
    }
    platform::proc::set_root(dir_.path());
  }
  ~FakeProcTable() { platform::proc::set_root(std::nullopt); }

 private:
  TempDir dir_;
};

// A script that writes its arguments, one a line, to `out` (atomically:
// a temporary file renamed into place).
inline void write_recording_script(const std::filesystem::path& script, const std::filesystem::path& out) {
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" +
                         out.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

}  // namespace qm::test
