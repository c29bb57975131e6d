/*
 * Lighting is enabled only when the account's features include FEATURE_LIGHTING; an empty list
 * means off.
 */
#include "lighting/gate.hpp"

#include <string>
#include <vector>

#include "account/account.hpp"

namespace qm::lighting {

bool feature_enabled() {
  const std::vector<std::string> features = account::enabled_features();
  for (const auto& f : features)
    if (f == account::FEATURE_LIGHTING) return true;
  return false;
}

}  // namespace qm::lighting
