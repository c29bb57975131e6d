/*
 * Names the platform and finds the user's configuration folder, from XDG_CONFIG_HOME, HOME or the
 * password database.
 */
#include "platform/os.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace qm::platform {

namespace fs = std::filesystem;

std::string_view os_name() {
#if defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::string_view update_target() {
#if defined(_WIN32)
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

std::expected<fs::path, std::string> config_home() {
  // A relative path is ignored, as the XDG rules ask.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  // A user without an entry gives 0 with a null `out`, so both are tested.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_dir && *out->pw_dir)
    return fs::path(out->pw_dir) / ".config";
  return std::unexpected(std::string("no home folder"));
}

}  // namespace qm::platform
