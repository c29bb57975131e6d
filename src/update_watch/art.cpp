/*
 * Finds a picture for an app's toast, trying in turn library art on disk, the art folder's cached
 * JPEG, a download that fills that cache, and a built-in badge. `header_image` finds the data
 * folder and leaves the rest to `header_image_in`. A cached file counts only if it starts like a
 * JPEG; otherwise it is downloaded again and replaced.
 */
#include "update_watch/art.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/endpoints.hpp"
#include "core/uuid.hpp"
#include "lighting/library_art.hpp"
#include "steam_api/http_client.hpp"

namespace qm::update_watch::art {

namespace fs = std::filesystem;

namespace {

// The first bytes of a file; none when it cannot be read.
std::optional<std::string> head_of(const fs::path& p, std::size_t n) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string buf(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  // A short file or a read error gives fewer than `n` bytes, so callers must check the length, as
  // `is_jpeg` does.
  buf.resize(got);
  return buf;
}

bool holds_jpeg(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  auto head = head_of(p, 3);
  return head && is_jpeg(*head);
}

std::optional<std::string> download_header(std::uint32_t app_id) {
  http::Request req;
  req.url = endpoints::current().steam_assets + "/steam/apps/" + std::to_string(app_id) + "/header.jpg";
  req.timeout = DOWNLOAD_TIMEOUT;
  req.want_body = [](long status) { return status >= 200 && status <= 299; };
  req.max_body_bytes = MAX_HEADER_BYTES;
  auto resp = steam_api::http_client().send(req);
  // The content is checked too, so an error page sent with status 200 is not cached as a picture.
  if (!resp || resp->status < 200 || resp->status > 299 || !is_jpeg(resp->body)) return std::nullopt;
  return std::move(resp->body);
}

}  // namespace

bool is_jpeg(std::string_view bytes) { return bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF"; }

bool write_file_atomic(const fs::path& path, std::string_view bytes) {
  // The temporary file sits in the target's folder because a rename is atomic only within one file
  // system. The random part keeps simultaneous writers apart.
  const fs::path tmp = path.parent_path() / ("." + path.filename().string() + "." + uuid::v4() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // Some write errors show up only on closing, so a failure here must also prevent the rename.
  if (::close(fd) != 0) ok = false;
  std::error_code ec;
  if (ok) {
    fs::rename(tmp, path, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(tmp, ec);
  return ok;
}

std::optional<ToastImage> header_image_in(const fs::path& art_folder, std::uint32_t app_id) {
  if (auto local = lighting::palette::find_library_art(app_id, "library_header.jpg")) return ToastImage::hero(*local);

  const fs::path cached = art_folder / (std::to_string(app_id) + ".jpg");
  if (holds_jpeg(cached)) return ToastImage::hero(cached);

  if (auto bytes = download_header(app_id)) {
    std::error_code ec;
    fs::create_directories(art_folder, ec);
    // If the download cannot be stored, its bytes are dropped and the badge is used, since a toast
    // image is given as a path.
    if (!ec && write_file_atomic(cached, *bytes)) return ToastImage::hero(cached);
  }

  const fs::path badge = art_folder / BADGE_FILE;
  std::error_code ec;
  // The badge is written once and then reused without checking its content.
  if (fs::exists(badge, ec)) return ToastImage::logo(badge);
  fs::create_directories(art_folder, ec);
  if (ec) return std::nullopt;
  const std::string_view png(reinterpret_cast<const char*>(BADGE_PNG.data()), BADGE_PNG.size());
  if (!write_file_atomic(badge, png)) return std::nullopt;
  return ToastImage::logo(badge);
}

std::optional<ToastImage> header_image(AppHandle& app, std::uint32_t app_id) {
  auto dir = app.process().app_data_dir();
  if (!dir) return std::nullopt;
  return header_image_in(*dir / FOLDER, app_id);
}

}  // namespace qm::update_watch::art
