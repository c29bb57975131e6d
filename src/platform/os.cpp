#include "platform/os.hpp"

namespace qm::platform {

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

}  // namespace qm::platform
