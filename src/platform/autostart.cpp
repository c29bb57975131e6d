/*
 * Turns starting at login on and off through a desktop entry in the user's autostart directory.
 * `enable` builds the command line, escapes it in two layers and swaps the finished file into
 * place; `disable` deletes it, and `is_enabled` reads it back. The file is the only state, so
 * edits made to it by other programs are respected. Errors are returned as readable text.
 */
#include "platform/autostart.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "core/ascii.hpp"
#include "core/identity.hpp"
#include "platform/os.hpp"

namespace qm::platform::autostart {

namespace fs = std::filesystem;

namespace {

// Characters that force an argument into quotes. '%' is not among them, since it is escaped by
// doubling, quoted or not.
bool is_reserved(char c) {
  switch (c) {
    case ' ': case '\t': case '\n': case '"': case '\'': case '\\': case '>': case '<': case '~': case '|':
    case '&': case ';': case '$': case '*': case '?': case '#': case '(': case ')': case '`':
      return true;
    default:
      return false;
  }
}

std::string err_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::expected<fs::path, std::string> entry_path() {
  auto config = config_home();
  if (!config) return std::unexpected(config.error());
  return *config / "autostart" / std::string(ENTRY_FILE);
}

std::string quote_exec_arg(std::string_view arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  bool needs_quotes = arg.empty();
  for (char c : arg) needs_quotes = needs_quotes || is_reserved(c);
  std::string out;
  if (needs_quotes) out.push_back('"');
  for (char c : arg) {
    // A single % would start a field code in an Exec line, so 100% is written as 100%%.
    if (c == '%') {
      out += "%%";
      continue;
    }
    // Inside quotes these four need a backslash: a b$c becomes "a b\$c".
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (needs_quotes) out.push_back('"');
  return out;
}

// Example for the argument a\b: quoting gives "a\\b", and the value escapes then double each
// backslash again to "a\\\\b". A reader undoes the two layers in reverse, so the order here must
// stay.
std::string exec_value(std::span<const std::string> argv) {
  std::string quoted;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) quoted.push_back(' ');
    quoted += quote_exec_arg(argv[i]);
  }
  // The string escapes of desktop-file values come on top of the quoting.
  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string entry_text(std::span<const std::string> argv) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      PRODUCT_NAME, exec_value(argv), APP_IDENTIFIER);
}

// Enabled means that a regular file exists and nothing in its main group switches it off. A
// missing file or directory is a plain false, not an error.
std::expected<bool, std::string> is_enabled() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const auto st = fs::status(*path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return false;
    return std::unexpected(err_text(ec));
  }
  if (!fs::is_regular_file(st)) return false;
  std::ifstream in(*path);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path->string()));
  std::string line;
  bool in_entry = false;
  while (std::getline(in, line)) {
    const std::string t(ascii::trim(line));
    if (t.starts_with('[')) {
      // Other groups, such as actions, may carry the same keys, so lines count only while the main
      // group is open.
      in_entry = t == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    const std::string key(ascii::trim(std::string_view(t).substr(0, eq)));
    const std::string value(ascii::trim(std::string_view(t).substr(eq + 1)));
    // Either key is enough to disable the entry, wherever it stands in the group. The values are
    // compared exactly, and other values leave the entry enabled.
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<void, std::string> enable(const fs::path& program, std::span<const std::string> args) {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Checked before anything touches the disk, so a refused call leaves an existing entry alone.
  for (const auto& a : argv)
    if (a.find('\0') != std::string::npos) return std::unexpected(std::string("an argument holds a NUL"));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path->parent_path().string(), err_text(ec)));
  // The temporary file sits in the same directory so that the rename stays on one file system and
  // replaces the entry in one step. The process id keeps two running instances from sharing a
  // name.
  const fs::path tmp = path->parent_path() / fmt::format(".{}.{}.tmp", ENTRY_FILE, getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << entry_text(argv);
    // Pushes the buffered text out now, so that a full disk shows up in the stream state checked
    // next. The block then closes the file before the rename.
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return std::unexpected(fmt::format("cannot write {}", tmp.string()));
    }
  }
  fs::rename(tmp, *path, ec);
  if (ec) {
    // A separate code for the cleanup, so that `ec` still holds the reason the rename failed.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(fmt::format("cannot write {}: {}", path->string(), err_text(ec)));
  }
  return {};
}

std::expected<void, std::string> enable() {
  auto exe = current_executable();
  if (!exe) return std::unexpected(exe.error());
  // The span below points at this string, so it needs a name that outlives the call.
  const std::string arg(BACKGROUND_ARG);
  return enable(*exe, std::span<const std::string>(&arg, 1));
}

std::expected<void, std::string> disable() {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  // Removing an entry that is already gone counts as success, so `disable` can be repeated.
  fs::remove(*path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected(fmt::format("cannot remove {}: {}", path->string(), err_text(ec)));
  return {};
}

std::expected<fs::path, std::string> current_executable() {
  std::error_code ec;
  // On Linux this link names the program file of the calling process, however it was started.
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(fmt::format("cannot find the running program: {}", err_text(ec)));
  return p;
}

}  // namespace qm::platform::autostart
