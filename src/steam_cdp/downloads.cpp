/*
 * Fetches the Steam client's download queue by running a fixed script in its page and reading the
 * returned JSON strictly into records. download_queue drives the path: evaluate runs QUEUE_SCRIPT,
 * reject_missing_store sorts out the answer without a store, and read_downloads checks and
 * converts the rest. The script fills in defaults and rounds rates and percentages, because the
 * readers refuse numbers in floating-point form. Its key names are a contract shared with the
 * readers and to_json, so a renamed key has to change in all three.
 */
#include "steam_cdp/downloads.hpp"

#include <limits>

namespace qm::steam_cdp {

// Runs as the body of the store expression (`store` in scope). PCT: a
// percentage as a whole number held to 0..100 (not a number counts as 0);
// ETA: whole seconds when above 0, else null; DOWNLOAD: the index of the
// download entry in an update kind's progress list. Entries of
// m_DownloadItems whose `length` is a number are groups of entries.
const std::string_view QUEUE_SCRIPT =
    "const PCT = (v) => { let n = Number(v); if (Number.isNaN(n)) n = 0; "
    "return Math.min(100, Math.max(0, Math.round(n))); }; "
    "const ETA = (v) => { const n = Number(v); return n > 0 ? Math.round(n) : null; }; "
    "const DOWNLOAD = 2; "
    "const entries = []; "
    "const list = store.m_DownloadItems; "
    "const values = list == null ? [] : typeof list.values === 'function' ? Array.from(list.values()) "
    ": Object.values(list); "
    "for (const v of values) { "
    "if (v != null && typeof v.length === 'number') { for (let i = 0; i < v.length; i++) entries.push(v[i]); } "
    "else entries.push(v); } "
    "const items = entries.map((e) => { "
    "const kinds = e.update_type_info == null ? [] : Array.from(e.update_type_info); "
    "const sum = (key) => kinds.reduce((t, k) => { "
    "const p = k == null || k.progress == null ? null : k.progress[DOWNLOAD]; "
    "const x = p == null ? null : p[key]; "
    "return t + (x == null ? 0 : Number(x)); }, 0); "
    "const main = kinds.find((k) => k != null && k.has_update) ?? kinds[0] ?? {}; "
    "return { appId: e.appid, active: !!e.active, paused: !!e.paused, completed: !!e.completed, "
    "queueIndex: e.queue_index ?? -1, downloadedBytes: sum('bytes_in_progress'), totalBytes: sum('bytes_total'), "
    "percent: PCT(main.overall_percent_complete), etaSeconds: ETA(main.overall_estimated_time_remaining_sec) }; }); "
    "const o = store.CurrentViewingDownloadOverview ?? {}; "
    "return { overview: { appId: Number(o.update_appid ?? 0), phase: String(o.update_state ?? 'None'), "
    "paused: !!o.paused, "
    "networkBytesPerSecond: Math.round(Number(o.update_network_bytes_per_second ?? 0)), "
    "discBytesPerSecond: Math.round(Number(o.update_disc_bytes_per_second ?? 0)), "
    "percent: PCT(o.overall_percent_complete), etaSeconds: ETA(o.overall_estimated_time_remaining_sec) }, "
    "items: items };";

namespace {

// The pointer leads into obj, so it must not outlive it. A key holding null still gives a pointer,
// which is why callers go on to check the kind.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A JSON integer (never a number in floating-point form) in 0..max.
template <class T>
bool read_unsigned(const Json& obj, std::string_view key, T& out,
                   std::uint64_t max = std::numeric_limits<T>::max()) {
  const Json* v = member(obj, key);
  if (!v) return false;
  std::uint64_t n = 0;
  // is_number_integer is also true for unsigned values, so the unsigned case has to come first;
  // otherwise a value above the signed 64-bit range would be read as int64_t.
  if (v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    const auto s = v->get<std::int64_t>();
    if (s < 0) return false;
    n = static_cast<std::uint64_t>(s);
  } else {
    return false;
  }
  // Checked before the narrowing cast: for percent, held in a uint8_t, 255 passes while 256 is
  // refused instead of wrapping to 0.
  if (n > max) return false;
  out = static_cast<T>(n);
  return true;
}

bool read_signed(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = member(obj, key);
  if (!v) return false;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    // A value of 2^63 or more would turn negative in the cast below, so it counts as unreadable.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(n);
    return true;
  }
  if (!v->is_number_integer()) return false;
  out = v->get<std::int64_t>();
  return true;
}

// Takes only JSON true or false; 0, 1 and "true" are refused, and out then keeps its earlier
// value.
bool read_bool(const Json& obj, std::string_view key, bool& out) {
  const Json* v = member(obj, key);
  if (!v || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// Absent or null: none.
bool read_eta(const Json& obj, std::optional<std::uint64_t>& out) {
  const Json* v = member(obj, "etaSeconds");
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  std::uint64_t n = 0;
  // A value that is present but of the wrong kind, such as 12.5 or -1, fails the read rather than
  // passing as "none".
  if (!read_unsigned(obj, "etaSeconds", n)) return false;
  out = n;
  return true;
}

// The chain stops at the first field that fails, so o may be left half filled; read_downloads then
// drops the whole record.
bool read_overview(const Json& v, Overview& o) {
  if (!v.is_object()) return false;
  const Json* phase = member(v, "phase");
  if (!phase || !phase->is_string()) return false;
  o.phase = phase->get<std::string>();
  // The upper limit follows from each field's type: appId may reach 4294967295, percent 255.
  return read_unsigned(v, "appId", o.app_id) && read_bool(v, "paused", o.paused) &&
         read_unsigned(v, "networkBytesPerSecond", o.network_bytes_per_second) &&
         read_unsigned(v, "discBytesPerSecond", o.disc_bytes_per_second) && read_unsigned(v, "percent", o.percent) &&
         read_eta(v, o.eta_seconds);
}

// queueIndex alone goes through read_signed, because the script sends -1 for an entry without an
// index; a negative value in any other number fails the entry.
bool read_item(const Json& v, DownloadItem& d) {
  if (!v.is_object()) return false;
  return read_unsigned(v, "appId", d.app_id) && read_bool(v, "active", d.active) &&
         read_bool(v, "paused", d.paused) && read_bool(v, "completed", d.completed) &&
         read_signed(v, "queueIndex", d.queue_index) && read_unsigned(v, "downloadedBytes", d.downloaded_bytes) &&
         read_unsigned(v, "totalBytes", d.total_bytes) && read_unsigned(v, "percent", d.percent) &&
         read_eta(v, d.eta_seconds);
}

// The null written here is read back as none by read_eta.
Json eta_json(const std::optional<std::uint64_t>& eta) { return eta ? Json(*eta) : Json(nullptr); }

}  // namespace

std::optional<Downloads> read_downloads(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Downloads d;
  const Json* overview = member(value, "overview");
  if (!overview || !read_overview(*overview, d.overview)) return std::nullopt;
  const Json* items = member(value, "items");
  if (!items || !items->is_array()) return std::nullopt;
  d.items.reserve(items->size());
  for (const auto& entry : *items) {
    DownloadItem item;
    // One bad entry gives up the whole result, so a caller never sees a list with a download
    // silently left out.
    if (!read_item(entry, item)) return std::nullopt;
    d.items.push_back(std::move(item));
  }
  return d;
}

// Uses the same keys and number kinds that read_downloads expects, so the output can be read back
// into an equal Downloads.
Json to_json(const Downloads& d) {
  Json overview = Json::object();
  overview["appId"] = d.overview.app_id;
  overview["phase"] = d.overview.phase;
  overview["paused"] = d.overview.paused;
  overview["networkBytesPerSecond"] = d.overview.network_bytes_per_second;
  overview["discBytesPerSecond"] = d.overview.disc_bytes_per_second;
  overview["percent"] = d.overview.percent;
  overview["etaSeconds"] = eta_json(d.overview.eta_seconds);
  Json items = Json::array();
  for (const auto& i : d.items) {
    Json item = Json::object();
    item["appId"] = i.app_id;
    item["active"] = i.active;
    item["paused"] = i.paused;
    item["completed"] = i.completed;
    item["queueIndex"] = i.queue_index;
    item["downloadedBytes"] = i.downloaded_bytes;
    item["totalBytes"] = i.total_bytes;
    item["percent"] = i.percent;
    item["etaSeconds"] = eta_json(i.eta_seconds);
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["overview"] = std::move(overview);
  out["items"] = std::move(items);
  return out;
}

std::expected<Downloads, SteamCdpError> download_queue(const Limits& limits) {
  auto value = evaluate(store_expression(QUEUE_SCRIPT), limits);
  if (!value) return std::unexpected(value.error());
  // Has to run before read_downloads: { missing: true } has no "overview", so it would otherwise
  // be reported as Script instead of StoreMissing.
  auto store_value = reject_missing_store(std::move(*value));
  if (!store_value) return std::unexpected(store_value.error());
  auto downloads = read_downloads(*store_value);
  if (!downloads) return std::unexpected(SteamCdpError{SteamCdpError::Kind::Script});
  // The move hands the item list over; returning *downloads directly would copy it.
  return std::move(*downloads);
}

}  // namespace qm::steam_cdp
