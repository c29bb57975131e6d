/*
 * Reads a whole regular file into a string or byte vector, up to a byte limit. The path is opened
 * first and then checked through its descriptor, so the type and size tests concern the very file
 * that is read. The reported size only chooses the first buffer; the loop reads to the end and the
 * limit is applied again to what arrived.
 */
#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::files {

std::string_view code(ReadError e) {
  switch (e) {
    case ReadError::Missing: return "missing";
    case ReadError::NotRegular: return "not_regular";
    case ReadError::Unreadable: return "unreadable";
    case ReadError::TooLarge: return "too_large";
  }
  return "unreadable";
}

template <class Buffer>
std::expected<Buffer, ReadError> read_regular(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno == ENOENT || errno == ENOTDIR ? ReadError::Missing : ReadError::Unreadable);
  // Closes the descriptor on every way out, an exception from a buffer allocation included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError::NotRegular);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(ReadError::TooLarge);
  // Room for one byte more than the stat said, which tells a file that grew.
  const std::size_t limit = static_cast<std::size_t>(max_bytes) + 1;
  // For a 100-byte file the buffer holds 101, so the final zero-length read needs no growth.
  Buffer out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t n = 0;
  for (;;) {
    if (n == out.size()) {
      // A full buffer at this size already holds one byte over the maximum.
      if (out.size() >= limit) return std::unexpected(ReadError::TooLarge);
      out.resize(std::min(out.size() * 2, limit));
    }
    const ssize_t got = ::read(fd, out.data() + n, out.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(ReadError::Unreadable);
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  if (n > max_bytes) return std::unexpected(ReadError::TooLarge);
  out.resize(n);
  return out;
}

// The template's body is visible only here, so another buffer type needs its own instantiation.
template std::expected<std::string, ReadError> read_regular<std::string>(const std::filesystem::path&, std::uint64_t);
template std::expected<std::vector<std::uint8_t>, ReadError> read_regular<std::vector<std::uint8_t>>(
    const std::filesystem::path&, std::uint64_t);

}  // namespace qm::files
