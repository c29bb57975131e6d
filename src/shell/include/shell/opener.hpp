#pragma once
// The system's default handler for a URL, or for a file or folder.
#include <expected>
#include <filesystem>
#include <string_view>

#include "shell/error.hpp"

namespace qm::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, ShellError> open_url(std::string_view url) = 0;
  virtual std::expected<void, ShellError> open_path(const std::filesystem::path& path) = 0;
  // Shows a file or folder selected in the file manager.
  virtual std::expected<void, ShellError> reveal_path(const std::filesystem::path& path) = 0;
};

}  // namespace qm::shell
