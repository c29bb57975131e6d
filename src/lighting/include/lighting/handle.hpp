#pragma once
// The lighting manager's managed handle: the state it publishes and the
// sending end of its channel. Setup creates both and manages the handle;
// the manager thread owns the receiving end. Commands, settings writes and
// the account's feature changes post messages; the status command and the
// remote lighting view copy the state.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/handle.hpp"
#include "core/channel.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "lighting/theme.hpp"
#include "lighting/types.hpp"

namespace qm::lighting {

// What the manager shows, replaced at the end of each of its turns. The
// empty value (nothing shown) has every optional absent and both lists empty.
struct LightingState {
  // "calibrate", "preview", "game" or "default"; absent when no output is open.
  std::optional<std::string> active;
  // The game's app id; only while `active` is "game".
  std::optional<std::uint32_t> app_id;
  // The output's theme.
  std::optional<Theme> theme;
  // The last colour computed for the output, "#rrggbb" in lower case.
  std::optional<std::string> color;
  // The source of every open backend, in the output's order.
  std::vector<LightingSource> sources;
  // One entry for each open backend that reports a problem, same order.
  std::vector<LightingProblem> problems;

  bool operator==(const LightingState&) const = default;
};

// A message to the manager.
struct LightingMsg {
  // Settings, a game theme, the calibration, the Govee key or the account's
  // features changed: read them again.
  struct Reload {};
  // Show this theme for a while.
  struct Preview {
    Theme theme;
  };
  // Show this calibration view; none ends calibration at once.
  struct Calibrate {
    std::optional<CalibrationView> view;
  };
  // The game the page has selected; none clears the selection.
  struct Select {
    std::optional<std::uint32_t> app_id;
  };
  // Release all lights and stop; the manager answers on `reply` when done
  // (or its channel closes).
  struct Shutdown {
    channel::Oneshot<std::monostate>::Sender reply;
  };

  template <class T>
    requires std::is_constructible_v<std::variant<Reload, Preview, Calibrate, Select, Shutdown>, T&&>
  LightingMsg(T&& v) : value(std::forward<T>(v)) {}

  std::variant<Reload, Preview, Calibrate, Select, Shutdown> value;
};

using LightingChannel = channel::Unbounded<LightingMsg>;

// The managed handle. `state` is shared with the manager thread; `tx` is
// shared by every poster (its lock is held only for the send).
struct LightingHandle {
  LightingHandle(std::shared_ptr<Guarded<LightingState>> state, LightingChannel::Sender tx)
      : state(std::move(state)), tx(std::in_place, std::move(tx)) {}

  std::shared_ptr<Guarded<LightingState>> state;
  Guarded<LightingChannel::Sender> tx;
};

namespace manager {

// The managed handle, or null while setup has not made it managed.
std::shared_ptr<LightingHandle> try_handle(const AppHandle& app);

// A deep copy of the state, taken under one hold of its lock; the empty
// state when the lock is poisoned. The caller must not hold that lock.
LightingState snapshot(Guarded<LightingState>& state);

// Posts `msg`. A poisoned sender lock, or a manager that has ended (or never
// started), drops it silently; posting never blocks.
void send(LightingHandle& handle, LightingMsg msg);
// The same through the application's handle; nothing when none is managed.
void send(const AppHandle& app, LightingMsg msg);

}  // namespace manager

// The status reply: {"active","app_id","theme","color","sources","problems"},
// every key present (null or an empty array when there is nothing).
Json status_json(const LightingState& state);

}  // namespace qm::lighting
