#pragma once
#include <string_view>

namespace qm::platform {

// The running operating system as the program reports it ("linux" here,
// "windows" on Windows): session info, error reports, the maker's API.
std::string_view os_name();

// The update feed's platform key ("linux-x86_64" here).
std::string_view update_target();

}  // namespace qm::platform
