#pragma once
// Start at login.
#include <expected>

#include "shell/error.hpp"

namespace qm::shell {

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual std::expected<bool, ShellError> autostart_is_enabled() = 0;
  virtual std::expected<void, ShellError> autostart_enable() = 0;
  virtual std::expected<void, ShellError> autostart_disable() = 0;
};

// The XDG autostart entry of the platform layer.
class XdgAutostart final : public Autostart {
 public:
  std::expected<bool, ShellError> autostart_is_enabled() override;
  std::expected<void, ShellError> autostart_enable() override;
  std::expected<void, ShellError> autostart_disable() override;
};

}  // namespace qm::shell
