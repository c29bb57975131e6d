/*
 * Bundles the media, now-playing, lighting and achievement producers into one Content.
 */
#include "remote/content.hpp"

#include "remote/achievements.hpp"
#include "remote/lighting_bridge.hpp"
#include "remote/media_reader.hpp"
#include "remote/now_playing.hpp"

namespace qm::remote {

Content content_producers(AppHandle& app) {
  Content c;
  // The closure keeps a reference to app, so app must outlive the Content and its copies.
  c.media_reader = [&app](MediaThreadInputs inputs) {
    now_playing::read_media_session(app.media(), std::move(inputs));
  };
  c.now_playing = now_playing::run;
  c.lighting_bridge = lighting::run_bridge;
  c.achievements = achievements::run;
  return c;
}

}  // namespace qm::remote
