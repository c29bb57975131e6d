#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::test {

// A fresh folder under the system's temporary folder, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Waits up to `timeout` for `path` to exist (a file written by a child
// process); its content, or none.
std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace qm::test
