#pragma once
// Reading a picture file of another program: regular files only (a FIFO, a
// device such as /dev/zero or a folder is refused without blocking), at
// most a given size.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/file_read.hpp"

namespace qm::image {

// The most bytes of one picture file or download.
inline constexpr std::size_t MAX_FILE_BYTES = 32u << 20;

using ReadError = files::ReadError;

inline std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path,
                                                                      std::size_t max_bytes = MAX_FILE_BYTES) {
  return files::read_regular<std::vector<std::uint8_t>>(path, max_bytes);
}

}  // namespace qm::image
