#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

// The running operating system as the program reports it ("linux" here,
// "windows" on Windows): session info, error reports, the maker's API.
std::string_view os_name();

// The update feed's platform key ("linux-x86_64" here).
std::string_view update_target();

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config (the home folder from $HOME or the password entry).
std::expected<std::filesystem::path, std::string> config_home();

}  // namespace qm::platform
