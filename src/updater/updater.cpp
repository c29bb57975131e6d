/*
 * Finds, downloads and installs a newer build of the running program. Updater::check asks the
 * configured feeds in turn and makes a Release from the first valid JSON answer; download stores
 * that release's package in a temporary file next to the executable, and install verifies its
 * signature before renaming it over the executable. A Download object owns the temporary file
 * between the two steps and deletes it if anything goes wrong. The running process keeps the old
 * program until restart replaces it.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "config/config.hpp"
#include "core/ascii.hpp"
#include "core/identity.hpp"
#include "http/http.hpp"
#include "platform/os.hpp"
#include "updater/minisign.hpp"

namespace qm::updater {

namespace {

using Kind = UpdaterError::Kind;

UpdaterError err(Kind k, std::string m) { return UpdaterError{k, std::move(m)}; }

bool is_https(std::string_view url) { return ascii::to_lower(url.substr(0, 8)) == "https://" && url.size() > 8; }

// One GET over https on the shared HTTP client. `on_head` is asked once the
// final response's headers are in (status, content length); returning false
// stops there. `on_data` receives the body; returning false aborts.
struct Fetch {
  // May be left empty, and the body is then wanted whatever the headers say.
  std::function<bool(long, std::optional<std::uint64_t>)> on_head;
  // Must be set: get calls it without a test, and an empty std::function throws.
  std::function<bool(std::string_view)> on_data;
  long status = 0;  // of the final response
};

std::optional<std::uint64_t> content_length(const http::Response& head) {
  const std::string value = head.header("content-length");
  if (value.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : value) {
    // Up to this bound v * 10 + 9 still fits in 64 bits. The largest v let through is
    // 1844674407370955160, so a length above 18446744073709551609 counts as unknown instead of
    // wrapping round.
    if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Runs the transfer; an error for transport failures and refused redirects.
// A non-2xx final status is left to the caller (it reads `f.status`).
std::expected<void, UpdaterError> get(const Settings& s, const http::Client& client, const std::string& url, Fetch& f,
                                      std::optional<std::chrono::milliseconds> total_timeout) {
  if (!is_https(url)) return std::unexpected(err(Kind::InsecureUrl, "update addresses must use https"));
  http::Request req;
  req.url = url;
  req.timeout = total_timeout.value_or(std::chrono::milliseconds::zero());
  req.connect_timeout = s.connect_timeout;
  req.stall_timeout = s.stall_timeout;
  req.want_body_after_headers = [&](const http::Response& head) {
    return !f.on_head || f.on_head(head.status, content_length(head));
  };
  req.on_chunk = [&](std::string_view chunk) { return f.on_data(chunk); };
  auto got = client.send(req);
  if (got) {
    f.status = got->status;
    return {};
  }
  using HKind = http::HttpError::Kind;
  switch (got.error().kind) {
    // A body callback that returned false ends up here whatever its reason, so check renames this
    // error and download looks at its own flags first.
    case HKind::Aborted: return std::unexpected(err(Kind::TooLarge, "download stopped"));
    case HKind::RedirectRefused:
      return std::unexpected(err(Kind::InsecureUrl, "redirect to an address that is not https refused"));
    case HKind::Timeout: return std::unexpected(err(Kind::Network, "the update server timed out"));
    case HKind::TooManyRedirects: return std::unexpected(err(Kind::Network, "too many redirects"));
    default: return std::unexpected(err(Kind::Network, got.error().message));
  }
}

http::Client make_client(const Settings& s) {
  http::Client::Options o;
  o.user_agent = s.user_agent;
  o.max_redirects = 10;
  o.extra_ca_pem = s.ca_pem_for_tests;
  return http::Client(std::move(o));
}

// fsync of a folder, so that a rename in it is on disk.
bool sync_dir(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

std::string_view code(const UpdaterError& e) {
  switch (e.kind) {
    case Kind::Network:
      return "network_error";
    case Kind::InsecureUrl:
      return "insecure_url";
    case Kind::InvalidFeed:
      return "invalid_feed";
    case Kind::NoPlatform:
      return "no_platform";
    case Kind::NoPublicKey:
      return "no_public_key";
    case Kind::BadSignature:
      return "bad_signature";
    case Kind::TooLarge:
      return "too_large";
    case Kind::Io:
      return "io_error";
  }
  return "io_error";
}

Settings settings_from(const config::Config& c, std::filesystem::path executable) {
  Settings s;
  s.endpoints = c.updater.endpoints;
  s.pubkey = c.updater.pubkey;
  s.current_version = c.identity.version;
  s.target = std::string(platform::update_target());
  s.executable = std::move(executable);
  s.user_agent = std::string(USER_AGENT);
  return s;
}

// False for equal versions and also when either one doesn't parse, so an unreadable version never
// counts as an update.
bool is_newer(std::string_view candidate, std::string_view current) {
  auto a = config::parse_semver(candidate);
  auto b = config::parse_semver(current);
  return a && b && config::compare(*a, *b) > 0;
}

std::expected<std::optional<Release>, UpdaterError> read_release(const Json& doc, std::string_view current,
                                                                 std::string_view target) {
  if (!doc.is_object()) return std::unexpected(err(Kind::InvalidFeed, "the release document is not an object"));
  auto v = doc.find("version");
  if (v == doc.end() || !v->is_string() || !config::parse_semver(v->get<std::string>()))
    return std::unexpected(err(Kind::InvalidFeed, "the release document has no valid version"));
  // Tested apart because is_newer would turn a bad running version into a plain "no update".
  if (!config::parse_semver(current)) return std::unexpected(err(Kind::InvalidFeed, "the running version is invalid"));
  Release r;
  r.current_version = std::string(current);
  r.version = v->get<std::string>();
  // An empty optional means up to date. It returns before the other fields are looked at, so an
  // old release with broken platform entries is no error.
  if (!is_newer(r.version, current)) return std::optional<Release>{};
  auto text_field = [&](const char* key, std::optional<std::string>& out) -> bool {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  if (!text_field("notes", r.notes) || !text_field("pub_date", r.date))
    return std::unexpected(err(Kind::InvalidFeed, "\"notes\" and \"pub_date\" must be text"));
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected(err(Kind::InvalidFeed, "the release document has no platforms"));
  auto entry = platforms->find(std::string(target));
  if (entry == platforms->end())
    return std::unexpected(err(Kind::NoPlatform, fmt::format("the release has no package for {}", target)));
  if (!entry->is_object()) return std::unexpected(err(Kind::InvalidFeed, "malformed platform entry"));
  auto url = entry->find("url");
  auto sig = entry->find("signature");
  if (url == entry->end() || !url->is_string() || sig == entry->end() || !sig->is_string() ||
      sig->get<std::string>().empty())
    return std::unexpected(err(Kind::InvalidFeed, "the platform entry needs \"url\" and \"signature\""));
  r.url = url->get<std::string>();
  if (!is_https(r.url)) return std::unexpected(err(Kind::InsecureUrl, "the package address is not https"));
  r.signature = sig->get<std::string>();
  r.raw_json = doc;
  return std::optional<Release>{std::move(r)};
}

Download::Download(std::filesystem::path path, std::string signature)
    : path_(std::move(path)), signature_(std::move(signature)) {}

// An empty path means there is no file to delete, as after a move.
Download::~Download() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

Download::Download(Download&& o) noexcept : path_(std::move(o.path_)), signature_(std::move(o.signature_)) {
  // A moved-from path need not be empty, and if it weren't, both objects would delete the same
  // file.
  o.path_.clear();
}

Download& Download::operator=(Download&& o) noexcept {
  // Without this test a self-move would delete the object's own file.
  if (this != &o) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(o.path_);
    signature_ = std::move(o.signature_);
    o.path_.clear();
  }
  return *this;
}

struct Updater::Impl {
  explicit Impl(Settings settings) : s(std::move(settings)), client(make_client(s)) {}
  // Must be declared before `client`: members are built in this order, and make_client reads `s`.
  Settings s;
  http::Client client;
};

Updater::Updater(Settings s) : impl_(std::make_unique<Impl>(std::move(s))) {}
// These are defined here, where Impl is complete, as unique_ptr needs the full type to destroy it.
// A moved-from Updater has no Impl, so its other methods must not be called.
Updater::~Updater() = default;
Updater::Updater(Updater&&) noexcept = default;
Updater& Updater::operator=(Updater&&) noexcept = default;
const Settings& Updater::settings() const { return impl_->s; }

std::expected<std::optional<Release>, UpdaterError> Updater::check() const {
  const auto& s = impl_->s;
  if (s.endpoints.empty()) return std::unexpected(err(Kind::InvalidFeed, "no update feed configured"));
  // Each failed feed overwrites this, so the caller gets the error of the last one tried.
  UpdaterError last = err(Kind::Network, "no update feed answered");
  for (const auto& endpoint : s.endpoints) {
    // Inside the loop, so that an exception costs only this feed and the next is still tried.
    try {
      constexpr std::size_t FEED_LIMIT = 1 << 20;
      std::string body;
      Fetch f;
      f.on_head = [](long status, std::optional<std::uint64_t>) { return status >= 200 && status < 300; };
      f.on_data = [&](std::string_view chunk) {
        // Tested before the append, so `body` stays within 1 MiB (1048576 bytes) even when the
        // server declares no length.
        if (body.size() + chunk.size() > FEED_LIMIT) return false;
        body.append(chunk);
        return true;
      };
      auto got = get(s, impl_->client, endpoint, f, s.feed_timeout);
      if (!got) {
        last = got.error();
        if (last.kind == Kind::TooLarge) last = err(Kind::InvalidFeed, "the release document is too large");
        continue;
      }
      // 204 lies within 200 to 299 and has no body, so it must be handled before the JSON parse,
      // which would fail.
      if (f.status == 204) return std::optional<Release>{};
      if (f.status < 200 || f.status >= 300) {
        last = err(Kind::Network, fmt::format("the update feed answered with status {}", f.status));
        continue;
      }
      auto doc = parse_json(body);
      if (!doc) {
        last = err(Kind::InvalidFeed, "the release document is not valid JSON");
        continue;
      }
      // The first feed with valid JSON decides: an error from read_release is returned and no
      // later feed is asked.
      return read_release(*doc, s.current_version, s.target);
    } catch (const std::exception&) {
      last = err(Kind::Io, "the update check failed");
    }
  }
  return std::unexpected(last);
}

std::expected<Download, UpdaterError> Updater::download(const Release& r, const ProgressFn& progress) const {
  const auto& s = impl_->s;
  try {
    if (!is_https(r.url)) return std::unexpected(err(Kind::InsecureUrl, "the package address is not https"));
    // The temporary file shares the executable's folder because rename can't cross file systems.
    // For /opt/app/prog the name is /opt/app/.prog.update- plus six characters; a bare file name
    // has no parent, hence ".".
    const auto dir = s.executable.parent_path().empty() ? std::filesystem::path(".") : s.executable.parent_path();
    std::string tmpl = (dir / ("." + s.executable.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
      return std::unexpected(err(Kind::Io, fmt::format("cannot write beside the program: {}", std::strerror(errno))));
    // From here on `d` owns the file, so an early return or an exception also removes it.
    Download d(tmpl, r.signature);
    std::uint64_t received = 0;
    bool too_large = false;
    bool write_failed = false;
    Fetch f;
    f.on_head = [&](long status, std::optional<std::uint64_t> length) {
      if (status < 200 || status >= 300) return false;
      if (length && *length > s.max_package_bytes) {
        too_large = true;
        return false;
      }
      if (progress) progress(Progress{Progress::Kind::Started, length, 0});
      return true;
    };
    f.on_data = [&](std::string_view chunk) {
      if (received + chunk.size() > s.max_package_bytes) {
        too_large = true;
        return false;
      }
      const char* p = chunk.data();
      std::size_t left = chunk.size();
      // write may take only part of the chunk, and EINTR means no bytes went out, so neither is a
      // failure.
      while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        // Zero counts as failure, or the loop could spin for ever.
        if (w <= 0) {
          write_failed = true;
          return false;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
      received += chunk.size();
      if (progress) progress(Progress{Progress::Kind::Chunk, std::nullopt, chunk.size()});
      return true;
    };
    auto got = get(s, impl_->client, r.url, f, std::nullopt);
    // The data must be on disk before install renames the file, or a crash could leave a damaged
    // program under the real name.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (too_large) return std::unexpected(err(Kind::TooLarge, "the update package is too large"));
    if (write_failed) return std::unexpected(err(Kind::Io, "writing the update package failed"));
    if (!got) return std::unexpected(got.error());
    if (f.status < 200 || f.status >= 300)
      return std::unexpected(err(Kind::Network, fmt::format("the package download answered with status {}", f.status)));
    if (!synced) return std::unexpected(err(Kind::Io, "syncing the update package failed"));
    // Finished means received and synced; the signature has not been checked yet.
    if (progress) progress(Progress{Progress::Kind::Finished, std::nullopt, 0});
    return d;
  } catch (const std::exception&) {
    return std::unexpected(err(Kind::Io, "the download failed"));
  }
}

// Takes the Download by value, so a failure at any step deletes the file and leaves the executable
// as it was.
std::expected<void, UpdaterError> Updater::install(Download d) const {
  const auto& s = impl_->s;
  if (d.path().empty()) return std::unexpected(err(Kind::Io, "nothing downloaded"));
  auto key = minisign::parse_public_key(s.pubkey);
  if (!key) return std::unexpected(err(Kind::NoPublicKey, key.error().message));
  auto sig = minisign::parse_signature(d.signature());
  if (!sig) return std::unexpected(err(Kind::BadSignature, sig.error().message));
  if (auto ok = minisign::verify_file(d.path(), *sig, *key, s.max_package_bytes); !ok) {
    const auto k = ok.error().kind;
    return std::unexpected(err(k == minisign::MinisignError::Kind::Io         ? Kind::Io
                               : k == minisign::MinisignError::Kind::TooLarge ? Kind::TooLarge
                                                                              : Kind::BadSignature,
                               ok.error().message));
  }
  // The package takes the executable's permission bits (rwx only).
  mode_t mode = 0755;
  struct stat st {};
  // Masking drops the file type and set-id bits: 0104755 becomes 0755. If stat fails, the 0755
  // above stays.
  if (::stat(s.executable.c_str(), &st) == 0) mode = st.st_mode & 0777;
  // Has to come before the rename, so the program's name never refers to a file still at
  // mkostemp's 0600.
  if (::chmod(d.path().c_str(), mode) != 0)
    return std::unexpected(err(Kind::Io, fmt::format("cannot set the package's mode: {}", std::strerror(errno))));
  // rename swaps the file in one step: the name refers to the old program or the new one, never to
  // half of one, and a running process keeps its old file.
  if (::rename(d.path().c_str(), s.executable.c_str()) != 0)
    return std::unexpected(err(Kind::Io, fmt::format("cannot replace the program: {}", std::strerror(errno))));
  d.release();
  // The program is already replaced at this point, so a failed sync is not reported.
  sync_dir(s.executable.parent_path().empty() ? std::filesystem::path(".") : s.executable.parent_path());
  return {};
}

std::expected<void, UpdaterError> Updater::download_and_install(const Release& r, const ProgressFn& progress) const {
  auto d = download(r, progress);
  if (!d) return std::unexpected(d.error());
  return install(std::move(*d));
}

std::expected<std::filesystem::path, UpdaterError> current_executable() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(err(Kind::Io, "cannot find the running program's file"));
  auto text = p.string();
  constexpr std::string_view DELETED = " (deleted)";
  // Linux adds this suffix to the link once the file is unlinked or replaced, as install does.
  // "/opt/app/prog (deleted)" gives "/opt/app/prog", where the new program now is.
  if (text.ends_with(DELETED)) text.resize(text.size() - DELETED.size());
  return std::filesystem::path(text);
}

// Returns only if execv fails, since success replaces the process.
UpdaterError restart(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = args.empty() ? executable.string() : args.front();
  argv.push_back(arg0.data());
  // execv takes char*, which the const `args` can't give, so the arguments are copied. The copy is
  // complete before the pointers are taken, and it stays alive until the call. With one argument
  // or none it is empty.
  std::vector<std::string> rest(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return err(Kind::Io, fmt::format("cannot start the updated program: {}", std::strerror(errno)));
}

Json progress_event(const Progress& p) {
  Json e = Json::object();
  Json data = Json::object();
  switch (p.kind) {
    case Progress::Kind::Started:
      e["event"] = "Started";
      // Null tells the receiver that the server gave no usable length.
      data["contentLength"] = p.content_length ? Json(*p.content_length) : Json(nullptr);
      break;
    case Progress::Kind::Chunk:
      e["event"] = "Progress";
      data["chunkLength"] = p.chunk_length;
      break;
    case Progress::Kind::Finished:
      e["event"] = "Finished";
      break;
  }
  // Finished carries an empty object, so `data` is there for all three events.
  e["data"] = std::move(data);
  return e;
}

}  // namespace qm::updater
