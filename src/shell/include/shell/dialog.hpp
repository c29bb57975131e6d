#pragma once
// The file-open dialog over the main window.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/error.hpp"

namespace qm::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png", "jpg"
};

struct OpenDialogOptions {
  std::string title;
  std::vector<DialogFilter> filters;
};

// The file chosen in the open dialog; none when cancelled.
using DialogResult = std::expected<std::optional<std::filesystem::path>, ShellError>;

class Dialog {
 public:
  virtual ~Dialog() = default;
  // `done` gets the chosen file.
  virtual void open_file_dialog(OpenDialogOptions options, std::function<void(DialogResult)> done) = 0;
};

}  // namespace qm::shell
