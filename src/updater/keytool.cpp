// quillmarsh-update-key: the release side of the self-updater.
//
//   quillmarsh-update-key generate SECRET_KEY_FILE PUBLIC_KEY_FILE
//     Makes a new key pair. The secret key file is created with mode 0600 and
//     never overwritten; keep it outside the repository. Prints the public key
//     in the form the program's configuration holds.
//   quillmarsh-update-key sign SECRET_KEY_FILE PACKAGE [TRUSTED_COMMENT]
//     Writes PACKAGE.minisig and prints its base64, the feed's "signature".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "updater/signing.hpp"

namespace {

using namespace qm::updater;

// O_EXCL makes the open fail when anything already exists at the path, even a symbolic link, so a
// key file is never replaced. The umask can narrow `mode` but not widen it.
bool write_new(const std::string& path, const std::string& text, mode_t mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // A short write counts as failure, and fsync has to succeed before the caller goes on to
  // announce the key.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// An empty file gives an empty string; nullopt is kept for a file that can't be opened.
std::optional<std::string> read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

int usage() {
  std::cerr << "usage: quillmarsh-update-key generate SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
               "       quillmarsh-update-key sign SECRET_KEY_FILE PACKAGE [TRUSTED_COMMENT]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "generate") {
    auto kp = signing::generate();
    // The secret half goes first, so no public key is written or printed unless its secret key is
    // already on disk.
    if (!write_new(args[1], signing::secret_key_file(kp), 0600)) {
      std::cerr << "cannot create " << args[1] << " (it must not exist yet)\n";
      return 1;
    }
    if (!write_new(args[2], signing::public_key_file(kp), 0644)) {
      std::cerr << "cannot create " << args[2] << " (it must not exist yet)\n";
      return 1;
    }
    std::cout << "key id: " << minisign::key_id_text(kp.key_id) << "\n"
              << "public key setting: " << signing::public_key_setting(kp) << "\n";
    return 0;
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "sign") {
    auto secret = read_all(args[1]);
    if (!secret) {
      std::cerr << "cannot read " << args[1] << "\n";
      return 1;
    }
    auto kp = signing::parse_secret_key_file(*secret);
    if (!kp) {
      std::cerr << kp.error() << "\n";
      return 1;
    }
    auto package = read_all(args[2]);
    if (!package) {
      std::cerr << "cannot read " << args[2] << "\n";
      return 1;
    }
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept:
    // "dist/app" becomes "app", and "app" stays as it is.
    const auto name = std::string(args[2].substr(args[2].find_last_of('/') + 1));
    // Either text ends up as the trusted comment, which the second signature in the file covers.
    const std::string comment = args.size() == 4 ? args[3]
                                                 : fmt::format("timestamp:{}\tfile:{}", std::time(nullptr), name);
    const auto sig = signing::sign({reinterpret_cast<const std::uint8_t*>(package->data()), package->size()}, *kp,
                                   comment);
    // Unlike the key files, an older signature is replaced.
    std::ofstream out(args[2] + ".minisig", std::ios::binary | std::ios::trunc);
    out << sig;
    if (!out) {
      std::cerr << "cannot write " << args[2] << ".minisig\n";
      return 1;
    }
    // The whole signature file is encoded, comment lines included; minisign::parse_signature
    // undoes this before it splits the lines.
    std::cout << minisign::base64_encode({reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()}) << "\n";
    return 0;
  }
  return usage();
}
