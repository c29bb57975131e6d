#pragma once
// Desktop notifications: a title, a body, an optional picture, and a link
// that a click on the notification opens with the desktop's default handler
// for its scheme ("steam://open/downloads", "battlenet://").
//
// Here they go to the freedesktop notification service on the session bus
// through libnotify. Title and body are plain text: the title goes as it is
// (the service shows it as text), the body is escaped as markup when the
// service says it reads the body as markup ("body-markup") and goes as it is
// otherwise.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm::platform {

struct NotificationPicture {
  enum class Kind {
    Hero,  // game art shown large in the notification ("image-path")
    Logo,  // a badge shown in place of the application's icon (the app icon)
  };
  Kind kind = Kind::Hero;
  std::string uri;  // a file:// URI of an absolute path
};

struct Notification {
  std::string title;  // plain text
  std::string body;   // plain text
  std::optional<NotificationPicture> picture;
  std::string launch;  // opened with the default handler on a click
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; the reason (for logs only) when it could not be
  // handed to the notification service.
  virtual std::expected<void, std::string> show(const Notification& n) = 0;
};

// The notifier over libnotify. Its calls run on a thread of its own with a
// private main loop, started by the first `show` and stopped and joined by
// the destructor, so clicks are delivered whether or not a GTK main loop
// runs. libnotify keeps one connection per process: keep one such notifier
// alive at a time.
class LibnotifyNotifier final : public Notifier {
 public:
  // Opens a clicked notification's link; the desktop's default handler
  // (platform::open_url) unless a test gives its own.
  using Opener = std::function<void(const std::string& link)>;

  explicit LibnotifyNotifier(std::string app_name, Opener open = {});
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  std::expected<void, std::string> show(const Notification& n) override;

  // Stops the notifier's thread (also done by the destructor); later shows fail.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::platform
