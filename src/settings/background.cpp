#include "settings/background.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "settings/settings.hpp"

namespace qm::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view CUSTOM_PREFIX = "custom:";
constexpr std::size_t COPY_CHUNK = 1 << 16;
// Enough leading bytes for every signature checked (WebP needs 12).
constexpr std::size_t SIGNATURE_BYTES = 12;

std::string errno_text(std::string_view what, int err) { return fmt::format("{}: {}", what, std::strerror(err)); }

using Fd = UniqueFd;

// Reads until `buf` is full or the end of the file; -1 on error.
ssize_t read_full(int fd, char* buf, std::size_t len) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool write_full(int fd, const char* buf, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    buf += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from `in` to `out`: checks the signature on the first bytes and
// stops with TooLarge as soon as more than the cap has been read.
std::expected<void, BackgroundError> copy_capped(int in, int out, std::string_view ext) {
  std::array<char, COPY_CHUNK> buf{};
  std::uint64_t total = 0;
  bool first = true;
  for (;;) {
    // The first read gathers the signature bytes in full, later reads take what comes.
    const ssize_t n = first ? read_full(in, buf.data(), SIGNATURE_BYTES) : ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(BackgroundError::io(errno_text("cannot read the image", errno)));
    }
    if (first) {
      if (!matches_signature(ext, std::string_view(buf.data(), static_cast<std::size_t>(n))))
        return std::unexpected(BackgroundError::unsupported(std::string(ext)));
      first = false;
    }
    if (n == 0) return {};
    total += static_cast<std::uint64_t>(n);
    if (total > MAX_BACKGROUND_BYTES) return std::unexpected(BackgroundError::too_large(total));
    if (!write_full(out, buf.data(), static_cast<std::size_t>(n)))
      return std::unexpected(BackgroundError::io(errno_text("cannot write the copy", errno)));
  }
}

}  // namespace

std::string_view code(const BackgroundError& e) {
  switch (e.kind) {
    case BackgroundError::Kind::Io: return "background_io_error";
    case BackgroundError::Kind::TooLarge: return "background_too_large";
    case BackgroundError::Kind::UnsupportedFormat: return "background_unsupported_format";
    case BackgroundError::Kind::MalformedValue: return "background_malformed_value";
  }
  return "background_io_error";
}

std::expected<std::optional<std::string>, BackgroundError> background_file_name(std::string_view value) {
  if (value.size() < CUSTOM_PREFIX.size() || !value.starts_with(CUSTOM_PREFIX)) return std::optional<std::string>{};
  // The settings store's background rule: a UUID stem in one of its text forms,
  // a dot, and one of the four extensions.
  if (!settings::is_valid_background(value)) return std::unexpected(BackgroundError::malformed(std::string(value)));
  return std::optional<std::string>(std::string(value.substr(CUSTOM_PREFIX.size())));
}

std::expected<void, BackgroundError> remove_custom_background(const fs::path& data_dir, std::string_view value) {
  auto name = background_file_name(value);
  if (!name) return std::unexpected(name.error());
  if (!*name) return {};
  std::error_code ec;
  fs::remove(data_dir / "backgrounds" / **name, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(BackgroundError::io(ec.message()));
  return {};
}

std::string normalized_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext(utf8::trim(std::string_view(name).substr(dot + 1)));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool matches_signature(std::string_view ext, std::string_view head) {
  if (ext == "png") return head.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (ext == "jpg" || ext == "jpeg") return head.starts_with("\xFF\xD8\xFF");
  if (ext == "webp") return head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP";
  return false;
}

std::expected<std::string, BackgroundError> import_background(const fs::path& source, const fs::path& backgrounds_dir,
                                                              std::string_view ext) {
  // No file is named with a NUL: the open would see only the text before it.
  if (source.native().find('\0') != std::string::npos)
    return std::unexpected(BackgroundError::io("cannot open the image: the path holds a NUL"));
  // Non-blocking open so that a FIFO or device never holds the caller; the
  // regular-file check below refuses those anyway.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) return std::unexpected(BackgroundError::io(errno_text("cannot open the image", errno)));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0)
    return std::unexpected(BackgroundError::io(errno_text("cannot read the image's metadata", errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(BackgroundError::io("the image is not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > MAX_BACKGROUND_BYTES)
    return std::unexpected(BackgroundError::too_large(static_cast<std::uint64_t>(st.st_size)));
  if (const int flags = ::fcntl(in.get(), F_GETFL); flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

  std::error_code ec;
  fs::create_directories(backgrounds_dir, ec);
  if (ec) return std::unexpected(BackgroundError::io(ec.message()));

  const std::string id = uuid::v4();
  const std::string name = fmt::format("{}.{}", id, ext);
  const fs::path target = backgrounds_dir / name;
  // A hidden temporary name that no setting value can name.
  const fs::path tmp = backgrounds_dir / fmt::format(".incoming-{}", id);
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.get() < 0) return std::unexpected(BackgroundError::io(errno_text("cannot create the copy", errno)));
  auto discard = [&](BackgroundError e) -> std::expected<std::string, BackgroundError> {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(std::move(e));
  };
  if (auto copied = copy_capped(in.get(), out.get(), ext); !copied) return discard(std::move(copied.error()));
  if (::fsync(out.get()) != 0) return discard(BackgroundError::io(errno_text("cannot write the copy", errno)));
  if (out.close() != 0) return discard(BackgroundError::io(errno_text("cannot write the copy", errno)));
  fs::rename(tmp, target, ec);
  if (ec) return discard(BackgroundError::io(ec.message()));
  return name;
}

}  // namespace qm::commands
