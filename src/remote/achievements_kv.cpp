#include "remote/achievements_kv.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/file_read.hpp"
#include "core/utf8.hpp"

namespace qm::remote::achievements {

namespace {

bool key_less(const KvEntry& a, const KvEntry& b) { return a.key < b.key; }

template <class T>
std::optional<T> read_le(std::span<const std::uint8_t> data, std::size_t& pos) {
  if (data.size() - pos < sizeof(T)) return std::nullopt;
  std::make_unsigned_t<T> u = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) u |= static_cast<std::make_unsigned_t<T>>(data[pos + i]) << (8 * i);
  pos += sizeof(T);
  return static_cast<T>(u);
}

// Entries in file order become the ordered map: sorted by key, and of
// entries with one key the last one read stays.
void order(std::vector<KvEntry>& entries) {
  if (std::is_sorted(entries.begin(), entries.end(), [](const KvEntry& a, const KvEntry& b) { return a.key <= b.key; }))
    return;  // the usual case: already in order, every key once
  std::stable_sort(entries.begin(), entries.end(), key_less);
  std::size_t out = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;  // a later one replaces it
    if (out != i) entries[out] = std::move(entries[i]);
    ++out;
  }
  entries.resize(out);
}

}  // namespace

const KvValue* KvMap::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const KvEntry& e, std::string_view k) { return std::string_view(e.key) < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &it->value;
}

const KvMap* KvMap::find_map(std::string_view key) const {
  const KvValue* v = find(key);
  return v ? v->map() : nullptr;
}

const std::string* KvMap::find_string(std::string_view key) const {
  const KvValue* v = find(key);
  return v ? v->string() : nullptr;
}

std::optional<std::string> read_kv_text(std::span<const std::uint8_t> data, std::size_t& pos) {
  if (pos >= data.size()) return std::nullopt;
  const void* nul = std::memchr(data.data() + pos, 0, data.size() - pos);
  if (!nul) return std::nullopt;
  const auto end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data.data());
  const std::string_view raw(reinterpret_cast<const char*>(data.data() + pos), end - pos);
  pos = end + 1;
  if (utf8::is_valid(raw)) return std::string(raw);
  return utf8::lossy(raw);
}

std::optional<KvMap> parse_kv_map(std::span<const std::uint8_t> data, std::size_t& pos, int depth) {
  if (depth > MAX_KV_DEPTH) return std::nullopt;
  KvMap map;
  while (pos < data.size()) {
    const std::uint8_t type = data[pos++];
    if (type == 8 || type == 11) {
      order(map.entries);
      return map;
    }
    auto key = read_kv_text(data, pos);
    if (!key) return std::nullopt;
    KvValue value;
    switch (type) {
      case 0: {
        auto nested = parse_kv_map(data, pos, depth + 1);
        if (!nested) return std::nullopt;
        value.value = std::move(*nested);
        break;
      }
      case 1: {
        auto text = read_kv_text(data, pos);
        if (!text) return std::nullopt;
        value.value = std::move(*text);
        break;
      }
      case 2:
      case 4:
      case 6: {
        auto n = read_le<std::int32_t>(data, pos);
        if (!n) return std::nullopt;
        value.value = std::int64_t{*n};
        break;
      }
      case 3: {
        auto bits = read_le<std::uint32_t>(data, pos);
        if (!bits) return std::nullopt;
        value.value = std::bit_cast<float>(*bits);
        break;
      }
      case 7:
      case 10: {
        auto n = read_le<std::int64_t>(data, pos);
        if (!n) return std::nullopt;
        value.value = *n;
        break;
      }
      default:
        return std::nullopt;  // 5, 9 and 12 to 255
    }
    map.entries.push_back(KvEntry{std::move(*key), std::move(value)});
  }
  // The end of the data: only the root may end here.
  if (depth != 0) return std::nullopt;
  order(map.entries);
  return map;
}

std::optional<KvMap> parse_kv(std::span<const std::uint8_t> data) {
  std::size_t pos = 0;
  return parse_kv_map(data, pos, 0);
}

std::optional<KvMap> read_kv_file(const std::filesystem::path& path) {
  auto bytes = files::read_regular<std::vector<std::uint8_t>>(path, MAX_KV_FILE_BYTES);
  if (!bytes) return std::nullopt;
  return parse_kv(*bytes);
}

}  // namespace qm::remote::achievements
