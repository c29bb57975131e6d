#pragma once
// What phones and TVs see of the room's lighting: the value of the remote
// server's lighting feed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lighting/theme.hpp"

namespace qm::remote {

struct LightingShowing {
  std::string kind;  // the manager's active kind: "calibrate", "preview", "game" or "default"
  lighting::Effect effect = lighting::Effect::Static;
  std::vector<std::string> colors;
  std::optional<std::string> color;
  bool operator==(const LightingShowing&) const = default;
};

struct LightingGame {
  std::uint32_t app_id = 0;
  std::string theme;  // "custom", "auto", "default", "none" or "pending"
  std::vector<std::string> colors;
  bool operator==(const LightingGame&) const = default;
};

// Every flag false and nothing shown: the feed's value before the first publication.
struct LightingSnapshot {
  bool available = false;
  bool enabled = false;
  bool sync_all = false;
  std::optional<LightingShowing> showing;
  std::optional<LightingGame> game;
  bool operator==(const LightingSnapshot&) const = default;
};

}  // namespace qm::remote
