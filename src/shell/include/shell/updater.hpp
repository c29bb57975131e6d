#pragma once
// The self-updater: asks the configured feed for a newer release, and
// downloads, verifies and installs the offered one.
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "shell/error.hpp"

namespace qm::shell {

// An update that the feed offers.
struct UpdateInfo {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;  // the release notes
  Json raw_json;                    // the feed document as received
};

using UpdateCheckResult = std::expected<std::optional<UpdateInfo>, ShellError>;
using UpdateInstallResult = std::expected<void, ShellError>;

class Updater {
 public:
  virtual ~Updater() = default;
  virtual void updater_check(std::function<void(UpdateCheckResult)> done) = 0;
  virtual void updater_download_and_install(std::function<void(UpdateInstallResult)> done) = 0;
};

}  // namespace qm::shell
