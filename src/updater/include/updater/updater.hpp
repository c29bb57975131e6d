#pragma once
// The self-updater: asks the update feed for the newest release, downloads the
// package for this platform over HTTPS, verifies its minisign signature
// against the built-in public key and only then puts it in place of the
// running executable (written beside it, then renamed over it).
//
// All calls block; run them on the blocking pool. None throws.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qm::config {
struct Config;
}

namespace qm::updater {

struct Settings {
  std::vector<std::string> endpoints;  // feed addresses, tried in order; https only
  std::string pubkey;                  // minisign public key, the configuration's text form
  std::string current_version;         // the running version ("0.6.0")
  std::string target;                  // the feed's platform key ("linux-x86_64")
  std::filesystem::path executable;    // the file a package replaces
  std::string user_agent;
  std::chrono::milliseconds feed_timeout{30000};
  std::chrono::milliseconds connect_timeout{15000};
  // A download that moves no byte for this long fails.
  std::chrono::seconds stall_timeout{60};
  std::uint64_t max_package_bytes = 512ull << 20;
  // PEM certificates to trust instead of the system's store (tests only).
  std::string ca_pem_for_tests;
};

// The settings from the configuration record: its feed addresses, public key
// and version, this platform's key, and `executable` (see `current_executable`).
Settings settings_from(const config::Config& c, std::filesystem::path executable);

struct Release {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;   // "pub_date"
  std::optional<std::string> notes;  // "notes"
  Json raw_json;                     // the feed document as received
  std::string url;                   // this platform's package
  std::string signature;             // its minisign signature, as in the feed
};

struct Progress {
  enum class Kind { Started, Chunk, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the server says it
  std::size_t chunk_length = 0;                 // Chunk
};
using ProgressFn = std::function<void(const Progress&)>;

// One progress report as the page receives it: {"event": "Started",
// "data": {"contentLength": n or null}}, {"event": "Progress", "data":
// {"chunkLength": n}} or {"event": "Finished", "data": {}}.
Json progress_event(const Progress& p);

struct UpdaterError {
  enum class Kind {
    Network,       // transport failure, time-out or a non-2xx answer
    InsecureUrl,   // a feed or package address (or a redirect) that is not https
    InvalidFeed,   // the release document is malformed
    NoPlatform,    // the release has no package for this platform
    NoPublicKey,   // the built-in key is missing or malformed
    BadSignature,  // the package's signature is malformed or does not verify
    TooLarge,      // the package exceeds the size limit
    Io,            // writing, syncing or renaming a file failed
  };
  Kind kind = Kind::Network;
  std::string message;  // for the page's error text; never holds a URL
};

// "network_error", "insecure_url", "invalid_feed", "no_platform",
// "no_public_key", "bad_signature", "too_large", "io_error".
std::string_view code(const UpdaterError& e);

// Semantic-version precedence of two version texts: true when `candidate` is
// newer than `current`; false when either does not parse.
bool is_newer(std::string_view candidate, std::string_view current);

// Reads a release document; none when its version is not newer than `current`.
std::expected<std::optional<Release>, UpdaterError> read_release(const Json& doc, std::string_view current,
                                                                 std::string_view target);

// A downloaded package beside the executable. Removed when destroyed unless installed.
class Download {
 public:
  Download() = default;
  Download(std::filesystem::path path, std::string signature);
  ~Download();
  Download(Download&& o) noexcept;
  Download& operator=(Download&& o) noexcept;
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  const std::filesystem::path& path() const { return path_; }
  const std::string& signature() const { return signature_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
  std::string signature_;
};

class Updater {
 public:
  explicit Updater(Settings s);
  ~Updater();
  Updater(Updater&&) noexcept;
  Updater& operator=(Updater&&) noexcept;

  const Settings& settings() const;

  // The release the feed offers, or none when the running version is current.
  std::expected<std::optional<Release>, UpdaterError> check() const;

  // Downloads the package into a new file beside the executable.
  std::expected<Download, UpdaterError> download(const Release& r, const ProgressFn& progress) const;

  // Verifies the whole downloaded file and then puts it in place of the
  // executable; the executable is untouched when anything fails.
  std::expected<void, UpdaterError> install(Download d) const;

  // download, then install; `Finished` is reported once the download is complete.
  std::expected<void, UpdaterError> download_and_install(const Release& r, const ProgressFn& progress) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The running program's file, read from /proc/self/exe. Read it at start-up,
// before an update can replace the file.
std::expected<std::filesystem::path, UpdaterError> current_executable();

// The restart hook: replaces this process with `executable` and `args`
// (args[0] is the program name as started). Descriptors opened with
// close-on-exec (the single-instance lock and socket) are released. Returns
// only on failure.
UpdaterError restart(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace qm::updater
