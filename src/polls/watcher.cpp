/*
 * Finds news in the user's polls and shows a toast for each piece not announced before. Each check
 * fetches the poll list, turns it into events with stable keys, compares those keys with the list
 * stored under NOTIFIED_KEY, shows the new ones and writes the list back. That stored list is the
 * only memory between checks, so it has to be read before the toasts and rewritten after them. The
 * functions that work on JSON need no application state, and a malformed field makes them skip a
 * poll or use a default text instead of failing the check.
 */
#include "polls/watcher.hpp"

#include <limits>

#include "auth/user.hpp"
#include "core/clock.hpp"
#include "core/endpoints.hpp"
#include "core/runtime.hpp"
#include "polls/polls.hpp"
#include "settings/settings.hpp"
#include "update_watch/update_watch.hpp"

namespace qm::polls {

namespace {

constexpr std::string_view DEFAULT_TITLE = "Game night";
constexpr std::string_view DEFAULT_CREATOR = "A friend";
constexpr std::string_view DEFAULT_GAME = "A game";
// Largest `poll_notified` text read back.
constexpr std::size_t NOTIFIED_MAX_BYTES = 1u << 20;

// The fallback covers a missing field and one of another type; a string that is present but empty
// is returned as it is.
std::string text_or(const Json& obj, std::string_view name, std::string_view fallback) {
  auto it = obj.find(name);
  if (it != obj.end() && it->is_string()) return it->get<std::string>();
  return std::string(fallback);
}

// A JSON integer as a signed value; values beyond the signed range count as
// the largest one (only ever compared as "far in the future").
std::optional<std::int64_t> integer_of(const Json& v) {
  // The unsigned test must come first: the JSON library also reports unsigned numbers as integers,
  // and reading one above the signed maximum through the second branch would turn it negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Gives none for -1 and also for 3.0, since a floating-point number counts as neither kind of
// integer.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// An invitation counts only while the poll is open, and never for its creator, even when the
// creator is also listed among the invitees.
bool invited(const Json& poll, std::string_view user) {
  auto status = poll.find("status");
  if (status == poll.end() || !status->is_string() || status->get_ref<const std::string&>() != "open") return false;
  if (text_or(poll, "creatorSteamId", "") == user) return false;
  auto invitees = poll.find("invitees");
  if (invitees == poll.end() || !invitees->is_array()) return false;
  for (const auto& i : *invitees)
    if (i.is_string() && i.get_ref<const std::string&>() == user) return true;
  return false;
}

// The poll names its creator by id only, so the display name is looked up in the `people` object
// under that id.
std::string creator_name(const Json& poll) {
  const std::string creator = text_or(poll, "creatorSteamId", "");
  auto people = poll.find("people");
  if (people != poll.end() && people->is_object()) {
    auto person = people->find(creator);
    if (person != people->end() && person->is_object()) return text_or(*person, "name", DEFAULT_CREATOR);
  }
  return std::string(DEFAULT_CREATOR);
}

// The winning option of a poll closed within the window: its app id and name.
std::optional<std::pair<std::uint64_t, std::string>> winner(const Json& poll, std::int64_t now) {
  auto closed_at = poll.find("closedAt");
  if (closed_at == poll.end()) return std::nullopt;
  // `closedAt` is in milliseconds and `now` in seconds: 1700000000000 becomes 1700000000, so at
  // 1700000600 the poll has been closed for 600 seconds. An age equal to the window still counts.
  auto ms = integer_of(*closed_at);
  if (!ms) return std::nullopt;
  // Both terms stay far inside the signed range: |ms / 1000| < 2^54.
  if (now - *ms / 1000 > RESULT_WINDOW_SECS) return std::nullopt;
  auto status = poll.find("status");
  if (status == poll.end() || !status->is_string() || status->get_ref<const std::string&>() != "closed")
    return std::nullopt;
  auto leader_it = poll.find("leader");
  if (leader_it == poll.end()) return std::nullopt;
  auto leader = non_negative(*leader_it);
  if (!leader) return std::nullopt;
  auto options = poll.find("options");
  if (options == poll.end() || !options->is_array()) return std::nullopt;
  // The leader is only an app id, so its name comes from the matching option. Malformed options
  // are passed over, and a leader that matches none yields no result.
  for (const auto& o : *options) {
    if (!o.is_object()) continue;
    auto app_id = o.find("appId");
    if (app_id == o.end()) continue;
    auto id = non_negative(*app_id);
    if (id && *id == *leader) return std::pair{*leader, text_or(o, "name", DEFAULT_GAME)};
  }
  return std::nullopt;
}

}  // namespace

std::string poll_page_base() {
  std::string site = endpoints::current().hestmoor_site;
  if (site.rfind("https://", 0) != 0) site = endpoints::Endpoints{}.hestmoor_site;
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + std::string(PATH);
}

// Events keep the order of the polls. One poll yields at most one event per call, because an
// invitation needs the status "open" and a result "closed". The key prefixes keep the two apart,
// so a poll announced as an invitation can be announced again once it has a winner.
std::vector<PollEvent> derive_events(const Json& polls, std::string_view user,
                                     const std::unordered_set<std::uint32_t>& installed, std::int64_t now,
                                     std::string_view link_base) {
  std::vector<PollEvent> events;
  if (!polls.is_array()) return events;
  for (const auto& poll : polls) {
    if (!poll.is_object()) continue;
    auto id_it = poll.find("pollId");
    if (id_it == poll.end() || !id_it->is_string()) continue;
    const std::string& id = id_it->get_ref<const std::string&>();
    // Only an id of our own form goes into a link.
    if (!is_poll_id(id)) continue;
    const std::string link = std::string(link_base) + "/" + id;
    const std::string title = text_or(poll, "title", DEFAULT_TITLE);
    if (invited(poll, user))
      events.push_back({"invite:" + id, creator_name(poll) + " invited you to " + title, std::string(INVITE_BODY), link});
    if (auto w = winner(poll, now)) {
      const bool have = installed.contains(static_cast<std::uint32_t>(w->first & 0xFFFFFFFFu));
      events.push_back({"result:" + id, title + ": " + w->second + " won",
                        std::string(have ? RESULT_INSTALLED_BODY : RESULT_MISSING_BODY), link});
    }
  }
  return events;
}

// All or nothing: a single entry that is not a string rejects the whole text, and `check_once`
// then proceeds as if no list had been stored.
std::optional<std::vector<std::string>> parse_notified(std::string_view text) {
  auto v = parse_json(text, JsonBounds{4, NOTIFIED_MAX_BYTES});
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& k : *v) {
    if (!k.is_string()) return std::nullopt;
    out.push_back(k.get<std::string>());
  }
  return out;
}

// Only neighbouring equal keys are merged, so keys that are still current are appended again at
// each check: stored a, b with events a, b gives a, b, a, b. This keeps them at the end, and
// trimming from the front removes the oldest entries first.
std::vector<std::string> next_notified(std::vector<std::string> stored, const std::vector<PollEvent>& events) {
  std::vector<std::string> out;
  out.reserve(stored.size() + events.size());
  for (auto& k : stored)
    if (out.empty() || out.back() != k) out.push_back(std::move(k));
  // Where this check's keys begin (a first key equal to the last stored one
  // merges with it and counts as this check's).
  std::size_t current_from = out.size();
  for (const auto& e : events) {
    if (!out.empty() && out.back() == e.key) {
      // With stored a, b and events b, c, the start moves from 2 back to 1 and this check's keys
      // are b and c. For a repeat among this check's own keys the minimum changes nothing.
      current_from = std::min(current_from, out.size() - 1);
      continue;
    }
    out.push_back(e.key);
  }
  // This check's keys are all kept even when they outnumber NOTIFIED_MAX; a dropped one would look
  // new at the next check and be shown again.
  const std::size_t keep = std::max(NOTIFIED_MAX, out.size() - current_from);
  if (out.size() > keep) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(keep));
  return out;
}

void check_once(const AppHandle& app, std::stop_token stop) {
  auto db = app.try_state<db::Db>();
  if (!db) return;
  const bool notify = settings::read_bool(*db, "update_notifications", true).value_or(false);
  auto user = db::load_current_user(*db);
  if (!user || !*user) return;
  // With notifications off nothing is fetched or recorded, and the stored list stays as it was.
  if (!notify) return;
  const std::string steam_id = (*user)->steam_id;

  auto polls = request("GET", "");
  // Leaving here does not touch the stored list, so whatever this check would have announced is
  // still new to the next one.
  if (!polls || !polls->is_array() || stop.stop_requested()) return;
  const auto installed = installed_app_ids();
  if (stop.stop_requested()) return;
  const std::int64_t now = clock::unix_now_secs();
  const auto events = derive_events(*polls, steam_id, installed, now, poll_page_base());

  std::optional<std::vector<std::string>> stored;
  if (auto text = settings::read(*db, NOTIFIED_KEY); text && *text) stored = parse_notified(**text);
  // Without a usable list, as at the very first check, nothing is shown. The current keys are
  // still recorded below, and later checks announce only what is added to them.
  if (stored) {
    const std::unordered_set<std::string> seen(stored->begin(), stored->end());
    for (const auto& e : events)
      if (!seen.contains(e.key)) update_watch::show_toast(app, e.title, e.body, std::nullopt, e.link);
  }
  // Saved after the toasts: if the write fails or the program ends in between, the same events are
  // shown again instead of being lost.
  const auto list = next_notified(stored ? std::move(*stored) : std::vector<std::string>{}, events);
  Json j = Json::array();
  for (const auto& k : list) j.push_back(k);
  (void)settings::put(*db, NOTIFIED_KEY, dump_json(j), clock::unix_now_secs());
}

// The task holds the application by reference, so the application must outlive it.
Watcher::Watcher(const AppHandle& app, std::chrono::steady_clock::duration interval)
    : task_(runtime::global(), interval, interval, [&app](std::stop_token stop) { check_once(app, stop); }) {}

void Watcher::start() { task_.start(); }
void Watcher::stop() { task_.stop(); }
unsigned Watcher::runs() const { return task_.runs(); }

void start_watcher(AppHandle& app) {
  // The task starts only if the application took the watcher, since `stop_watcher` finds it
  // through the application's state.
  auto watcher = std::make_shared<Watcher>(app);
  if (app.manage(watcher)) watcher->start();
}

void stop_watcher(AppHandle& app) {
  if (auto w = app.try_state<Watcher>()) w->stop();
}

}  // namespace qm::polls
