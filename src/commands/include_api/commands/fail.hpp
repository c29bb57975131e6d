#pragma once
// How command bodies fail: record the code in the error log under the
// module's tag, then answer it.
#include <string>
#include <string_view>

#include "commands/command.hpp"
#include "error_log/error_log.hpp"

namespace qm::commands {

inline Outcome fail_recorded(std::string_view code, std::string_view module) {
  error_log::record(code, module);
  return std::unexpected(std::string(code));
}

}  // namespace qm::commands
