#pragma once
// Events to the page.
#include <string_view>

#include "core/json.hpp"

namespace qm::shell {

class Events {
 public:
  virtual ~Events() = default;
  // Sends an event with a JSON payload to every page listening for it.
  virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace qm::shell
