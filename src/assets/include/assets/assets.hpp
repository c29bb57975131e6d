#pragma once
// The page's files, embedded in the executable at build time. Each file is
// stored Brotli-compressed on its own under its request path ("/index.html",
// "/assets/index-<hash>.js", ...). Lookups are constant-time, allocate
// nothing and take no lock.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qm::assets {

struct Entry {
  std::string_view key;                      // the request path, beginning with "/"
  std::span<const std::uint8_t> compressed;  // Brotli stream of the file
  std::size_t size;                          // the file's uncompressed size
};

// Every entry, in table slot order.
std::span<const Entry> entries();

// The entry whose key equals `key` byte for byte, or null.
const Entry* find(std::string_view key);

// Content-security hashes of the set's scripts: "'sha256-<base64>'" per script.
std::span<const std::string_view> script_hashes();

// The uncompressed bytes of an entry; none when the stream does not decode
// to exactly the recorded size.
std::optional<std::string> decode(const Entry& entry);

// The content type of a file: from its signature first (fonts, images),
// otherwise from the key's extension; "application/octet-stream" when
// neither tells.
std::string_view content_type(std::string_view key, std::string_view bytes);

struct Asset {
  std::string bytes;
  std::string_view content_type;
};

// Answers a request of the page scheme by its path: an empty path or "/"
// stands for "index.html"; the key is the path with one leading "/". None
// when the key is not in the table or its data does not decode.
std::optional<Asset> serve(std::string_view path);

}  // namespace qm::assets
