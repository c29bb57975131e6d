/*
 * Finds a colour palette for a game from its artwork and keeps it in the database.
 * compute_and_store returns a stored palette at once; otherwise it looks for art on disk, then at
 * the addresses in the game's metadata row, decodes what it finds, saves the result and returns
 * it. Nothing is saved when a step before that fails, so a later call tries again.
 */
#include "lighting/auto_palette.hpp"

#include <array>
#include <chrono>

#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "db/state.hpp"
#include "http/http.hpp"
#include "image/file.hpp"
#include "lighting/library_art.hpp"
#include "lighting/palette.hpp"
#include "lighting/store.hpp"
#include "metadata/rows.hpp"
#include "steam_api/http_client.hpp"

namespace qm::lighting::palette {

namespace {

constexpr std::chrono::seconds ART_TIMEOUT{10};
constexpr std::array<const char*, 2> LOCAL_ART{"library_hero.jpg", "library_header.jpg"};

std::optional<std::vector<std::uint8_t>> local_art(std::uint32_t app_id) {
  // Tried in order, hero before header; a file that is missing or can't be read leads on to the
  // next name.
  for (const char* name : LOCAL_ART) {
    auto path = find_library_art(app_id, name);
    if (!path) continue;
    auto bytes = image::read_file(*path);
    if (bytes) return std::move(*bytes);
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> remote_art(db::Db& db, std::uint32_t app_id) {
  const std::uint32_t ids[] = {app_id};
  auto rows = db::load_app_metadata(db, ids);
  if (!rows || rows->empty()) return std::nullopt;
  const db::AppMetadata& row = rows->front();
  for (const auto* url : {&row.hero_url, &row.header_url}) {
    // A row may lack either address, and a failed download moves on from the hero to the header
    // picture.
    if (!*url) continue;
    if (auto bytes = download_art(**url)) return bytes;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> download_art(const std::string& url) {
  if (!ascii::starts_with(url, "https://") && !ascii::starts_with(url, "http://")) return std::nullopt;
  http::Request req;
  req.url = url;
  req.timeout = ART_TIMEOUT;
  req.max_body_bytes = image::MAX_FILE_BYTES;
  // Declines the body of an error answer; the status is tested again below, because such an answer
  // still comes back as a response.
  req.want_body = [](long status) { return status < 400 || status > 599; };
  auto resp = steam_api::http_client().send(req);
  if (!resp || (resp->status >= 400 && resp->status <= 599)) return std::nullopt;
  return std::vector<std::uint8_t>(resp->body.begin(), resp->body.end());
}

std::optional<std::vector<std::string>> compute_and_store(const AppHandle& app, std::uint32_t app_id) {
  auto db = db::try_state(app);
  if (!db) return std::nullopt;
  if (auto stored = theme::load_auto_palette(*db, app_id)) return stored;

  auto bytes = local_art(app_id);
  if (!bytes) bytes = remote_art(*db, app_id);
  if (!bytes) return std::nullopt;
  // Only the first art found is decoded: a damaged picture does not lead on
  // to the next source.
  auto colors = palette_from_image_bytes(std::move(*bytes));
  if (!colors) return std::nullopt;

  // The same texts are saved and returned, and a failed save is ignored, so the caller gets the
  // palette either way.
  std::vector<std::string> texts = format_colors(*colors);
  (void)theme::save_auto_palette(*db, app_id, dump_json(Json(texts)), clock::unix_now_secs());
  return texts;
}

}  // namespace qm::lighting::palette
