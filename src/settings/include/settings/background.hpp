#pragma once
// The custom background image: its file in the "backgrounds" folder of the
// application data folder, named by the setting `theme_background`
// ("custom:<uuid>.<ext>", or "default").
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qm::commands {

// Largest accepted image: 50 MiB (a file of exactly this size is accepted).
inline constexpr std::uint64_t MAX_BACKGROUND_BYTES = 52'428'800;

struct BackgroundError {
  enum class Kind { Io, TooLarge, UnsupportedFormat, MalformedValue };
  Kind kind = Kind::Io;
  std::string text;        // Io: the system's message; UnsupportedFormat: the extension; MalformedValue: the value
  std::uint64_t size = 0;  // TooLarge: the size in bytes

  static BackgroundError io(std::string message) { return {Kind::Io, std::move(message), 0}; }
  static BackgroundError too_large(std::uint64_t size) { return {Kind::TooLarge, {}, size}; }
  static BackgroundError unsupported(std::string ext) { return {Kind::UnsupportedFormat, std::move(ext), 0}; }
  static BackgroundError malformed(std::string value) { return {Kind::MalformedValue, std::move(value), 0}; }
};

// "background_io_error", "background_too_large", "background_unsupported_format"
// or "background_malformed_value".
std::string_view code(const BackgroundError& e);

// The file a `theme_background` value names: none for a value that is not
// "custom:..." ("default" among them), MalformedValue for a "custom:" value
// whose name is not a UUID, a dot and one of png, jpg, jpeg, webp.
std::expected<std::optional<std::string>, BackgroundError> background_file_name(std::string_view value);

// Deletes the file that `value` names in <data_dir>/backgrounds; nothing to
// delete and an already missing file are success.
std::expected<void, BackgroundError> remove_custom_background(const std::filesystem::path& data_dir,
                                                              std::string_view value);

// The extension of the path's file name (after its last dot; none for no dot
// or a leading dot only), trimmed and with ASCII letters lower-cased; empty
// when there is none.
std::string normalized_extension(const std::filesystem::path& path);

// True when `head` (the first bytes of the file) starts with the signature of
// the format that `ext` ("png", "jpg", "jpeg", "webp") names.
bool matches_signature(std::string_view ext, std::string_view head);

// Copies the image at `source` into `backgrounds_dir` (created when missing)
// as "<new uuid>.<ext>" and returns that file name. The source is opened
// once; it must be a regular file of at most MAX_BACKGROUND_BYTES whose first
// bytes match `ext`. The copy is read from that one descriptor with the size
// cap enforced while reading, written to a temporary file and renamed into
// place, so a refused or failed copy leaves nothing behind.
std::expected<std::string, BackgroundError> import_background(const std::filesystem::path& source,
                                                              const std::filesystem::path& backgrounds_dir,
                                                              std::string_view ext);

}  // namespace qm::commands
