#pragma once
// Reading a whole file that another program wrote: through one descriptor,
// regular files only (a FIFO, a device such as /dev/zero or a folder is
// refused without blocking, also when it was swapped in after a look), and at
// most a given size (also when the file grows while it is read).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace qm::files {

enum class ReadError {
  Missing,     // no such file (or a path through something that is no folder)
  NotRegular,  // a FIFO, device, socket or folder
  Unreadable,  // no access, or a read failed
  TooLarge,    // more than the cap
};
std::string_view code(ReadError e);

// The file's bytes in a `Buffer` (std::string or std::vector<std::uint8_t>).
template <class Buffer>
std::expected<Buffer, ReadError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace qm::files
