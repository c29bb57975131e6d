#include "commands/core_commands.hpp"

#include "core/identity.hpp"

namespace qm::commands::core {

Outcome ping(Call&) {
  Json j;
  j["version"] = APP_VERSION;
  j["name"] = PRODUCT_NAME;
  return j;
}

}  // namespace qm::commands::core
