/*
 * Copies out the shared lighting state, posts messages to the lighting channel and renders a state
 * as JSON. A missing handle or a lock that cannot be taken drops the message or gives a default
 * state instead of an error.
 */
#include "lighting/handle.hpp"

namespace qm::lighting {

namespace manager {

std::shared_ptr<LightingHandle> try_handle(const AppHandle& app) { return app.try_state<LightingHandle>(); }

// Returns a copy, so the lock is held only while copying.
LightingState snapshot(Guarded<LightingState>& state) {
  auto guard = state.lock();
  if (!guard) return LightingState{};
  return **guard;
}

void send(LightingHandle& handle, LightingMsg msg) {
  auto tx = handle.tx.lock();
  if (!tx) return;
  (void)(*tx)->send(std::move(msg));
}

void send(const AppHandle& app, LightingMsg msg) {
  if (auto handle = try_handle(app)) send(*handle, std::move(msg));
}

}  // namespace manager

// Unset active, app_id and color are written as null, so these keys are present in each result.
Json status_json(const LightingState& state) {
  Json j = Json::object();
  j["active"] = state.active ? Json(*state.active) : Json(nullptr);
  j["app_id"] = state.app_id ? Json(*state.app_id) : Json(nullptr);
  json::write_opt_theme_entry(j, "theme", state.theme);
  j["color"] = state.color ? Json(*state.color) : Json(nullptr);
  Json sources = Json::array();
  for (auto s : state.sources) sources.push_back(source_name(s));
  j["sources"] = std::move(sources);
  Json problems = Json::array();
  for (const auto& p : state.problems) problems.push_back(json::problem_json(p));
  j["problems"] = std::move(problems);
  return j;
}

}  // namespace qm::lighting
