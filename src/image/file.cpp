#include "image/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qm::image {

std::string_view code(ReadError e) {
  switch (e) {
    case ReadError::Unreadable: return "unreadable";
    case ReadError::NotRegular: return "not_regular";
    case ReadError::TooLarge: return "too_large";
  }
  return "unreadable";
}

std::expected<std::vector<std::uint8_t>, ReadError> read_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the
  // type is checked on the open descriptor, so a swap after a stat does not
  // slip past.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(ReadError::Unreadable);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(ReadError::Unreadable);
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError::NotRegular);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(ReadError::TooLarge);

  // Room for one byte more than the stat said, which tells a file that grew.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (out.size() > max_bytes) return std::unexpected(ReadError::TooLarge);
      out.resize(std::min(max_bytes + 1, out.size() * 2));
    }
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ReadError::Unreadable);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::unexpected(ReadError::TooLarge);
  out.resize(got);
  return out;
}

}  // namespace qm::image
