#pragma once
// Showing files and folders in the desktop's file manager.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qm::platform {

// Shows `path` in the file manager: a plain folder (not a link) is shown
// through the file manager's D-Bus interface (org.freedesktop.FileManager1
// ShowItems) and, when that fails, opened with the default handler for
// folders; anything else is opened with its default handler.
std::expected<void, std::string> reveal(const std::filesystem::path& path);

// The D-Bus request alone: asks the session's file manager to show `path`.
std::expected<void, std::string> show_items(const std::filesystem::path& path);

// Opens a path or a URI with the desktop's default handler.
std::expected<void, std::string> open_default(const std::filesystem::path& path);
std::expected<void, std::string> open_uri_default(std::string_view uri);

}  // namespace qm::platform
