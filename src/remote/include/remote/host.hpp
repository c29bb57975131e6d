#pragma once
// The executor of paired devices' commands on this application: lighting
// commands change the settings or the game theme store, tell the lighting
// manager to reload and the page ("remote://changed"); media commands go to
// the "remote-media" thread.
#include <expected>
#include <string>

#include "app/handle.hpp"
#include "remote/protocol.hpp"
#include "remote/service.hpp"

namespace qm::remote::host {

inline constexpr std::string_view CHANGED_EVENT = "remote://changed";

class AppCommandHandler final : public CommandHandler {
 public:
  AppCommandHandler(AppHandle& app, MediaCommands::Sender media) : app_(app), media_(std::move(media)) {}
  // "feature_off" while the lighting gate is closed (nothing changes);
  // "lighting_failed" when the write fails (no reload, no event).
  std::expected<void, std::string> lighting(const LightingCommand& command) override;
  // Queued for the media thread; "media_unavailable" once it has ended.
  std::expected<void, std::string> media(MediaCommand command) override;

 private:
  AppHandle& app_;
  MediaCommands::Sender media_;
};

}  // namespace qm::remote::host
