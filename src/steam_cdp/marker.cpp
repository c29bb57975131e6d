#include "steam_cdp/marker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "steam_local/install.hpp"

namespace qm::steam_cdp {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool exists_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::expected<fs::path, SteamCdpError> steam_dir() {
  auto install = steam_local::locate();
  if (!install) return std::unexpected(SteamCdpError::not_installed());
  return install->root;
}

bool debug_marker_exists() {
  auto dir = steam_dir();
  if (!dir) return false;
  return exists_at(*dir / DEBUG_MARKER_NAME);
}

Status<SteamCdpError> set_debug_marker(bool enable) {
  auto dir = steam_dir();
  if (!dir) return std::unexpected(dir.error());
  const fs::path marker = *dir / DEBUG_MARKER_NAME;
  const bool present = exists_at(marker);
  if (enable && !present) {
    // O_EXCL refuses any existing entry, a dangling symbolic link included, so
    // the write can never land on a file elsewhere.
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      const auto ec = last_error();
      // Made by someone else since the check: the requested state holds.
      if (ec == std::errc::file_exists && exists_at(marker)) return {};
      return std::unexpected(SteamCdpError::io_error(ec));
    }
    ::close(fd);
  } else if (!enable && present) {
    if (::unlink(marker.c_str()) != 0) return std::unexpected(SteamCdpError::io_error(last_error()));
  }
  return {};
}

}  // namespace qm::steam_cdp
