#pragma once
// The remote lighting view: what phones and the TV are shown of the
// lighting. Whether it is available (the feature gate) and enabled, what the
// manager shows right now, and which kind of theme the game being played
// has. It only reports; the remote server's lighting bridge computes it
// about twice a second and publishes it when it changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/handle.hpp"
#include "lighting/theme.hpp"

namespace qm::remote::lighting {

// What the manager shows: its kind ("game", "preview", ...), the effect and
// colours of its theme, and its last colour.
struct LightingShowing {
  std::string kind;
  qm::lighting::Effect effect = qm::lighting::Effect::Static;
  std::vector<std::string> colors;
  std::optional<std::string> color;
  bool operator==(const LightingShowing&) const = default;
};

// The theme source of a game: "custom", "auto", "default", "none" or
// "pending", with that source's colours (none for "none" and "pending").
struct LightingGameTheme {
  std::uint32_t app_id = 0;
  std::string theme;
  std::vector<std::string> colors;
  bool operator==(const LightingGameTheme&) const = default;
};

struct LightingSnapshot {
  bool available = false;
  bool enabled = false;
  bool sync_all = false;
  std::optional<LightingShowing> showing;
  std::optional<LightingGameTheme> game;
  bool operator==(const LightingSnapshot&) const = default;
};

// The view now, for the Steam game `app_id` being played (none: no game).
// With the gate closed everything is false and absent and nothing is read.
// Otherwise each part reads storage (one statement each, at most five, none
// held together) or copies the manager's state afresh; a read that fails
// counts as absent or false. Blocking; never fails.
LightingSnapshot compute_snapshot(const AppHandle& app, std::optional<std::uint32_t> app_id);

}  // namespace qm::remote::lighting
