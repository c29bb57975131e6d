#pragma once
// The remote lighting bridge: twice a second, the lighting view for the
// Steam game now playing, published on the lighting feed when it differs
// from the value there.
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/handle.hpp"
#include "remote/lighting_snapshot.hpp"
#include "remote/service.hpp"

namespace qm::remote::lighting {

// The pause after each computation.
inline constexpr std::chrono::milliseconds BRIDGE_PAUSE{500};

// The Steam app id of the now-playing value: present only for a record of
// source "steam" whose id reads as an app id.
std::optional<std::uint32_t> steam_app_id(const std::optional<NowPlaying>& now_playing);

// What the bridge computes from (the now-playing app id); blocking, may throw.
using Compute = std::function<LightingSnapshot(std::optional<std::uint32_t> app_id)>;

// The task body: a computation (on the blocking pool) and its publication,
// then a pause of BRIDGE_PAUSE, until the shutdown channel changes or closes
// during a pause. A computation that throws publishes nothing.
boost::asio::awaitable<void> run_bridge(AppHandle& app, LightingFeed::Sender lighting,
                                        NowPlayingFeed::Receiver now_playing, ShutdownReceiver shutdown);

// The same with a given computation and pause (tests).
boost::asio::awaitable<void> run_bridge_with(Compute compute, LightingFeed::Sender lighting,
                                             NowPlayingFeed::Receiver now_playing, ShutdownReceiver shutdown,
                                             std::chrono::milliseconds pause = BRIDGE_PAUSE);

}  // namespace qm::remote::lighting
