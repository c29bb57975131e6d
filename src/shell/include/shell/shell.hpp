#pragma once
// The window shell as the rest of the program sees it: a set of small
// facilities, each an interface with its Linux implementation and a test
// double (tests/support), held together by the application handle:
//
//   Events     events to the page                  (events.hpp)
//   Windows    the main window by label            (windows.hpp)
//   Tray       the tray icon                       (tray.hpp)
//   Opener     the system's default handlers       (opener.hpp)
//   Dialog     the file-open dialog                (dialog.hpp)
//   Autostart  start at login                      (autostart.hpp)
//   Updater    the self-updater                    (updater.hpp)
//   Process    arguments, data folder, exit        (process.hpp)
//   Notifier   desktop notifications               (platform/notifier.hpp)
//   Wallpaper  the desktop's wallpaper pictures     (platform/wallpaper.hpp)
//   Capture    the primary monitor's picture         (platform/screen_capture.hpp)
//   Media      the desktop's media sessions          (platform/media_session.hpp)
//
// A new facility is one more interface header, one more member of
// `Facilities` below with its fallback in `Facilities::absent()`, and its
// implementations (the real one and the test double).
//
// Calls come from the main thread (window, tray and page handlers) and from
// tasks on the runtime; implementations hand work that needs the GUI over to
// the main loop. Callbacks are called on the main thread.
#include "platform/media_session.hpp"
#include "platform/notifier.hpp"
#include "platform/screen_capture.hpp"
#include "platform/wallpaper.hpp"
#include "shell/autostart.hpp"
#include "shell/dialog.hpp"
#include "shell/error.hpp"
#include "shell/events.hpp"
#include "shell/opener.hpp"
#include "shell/process.hpp"
#include "shell/tray.hpp"
#include "shell/updater.hpp"
#include "shell/windows.hpp"

namespace qm::shell {

// One implementation of each facility. A member left null is filled by the
// application handle with the absent facility, whose calls fail with
// "no <facility>" (and whose events go nowhere).
struct Facilities {
  Events* events = nullptr;
  Windows* windows = nullptr;
  Tray* tray = nullptr;
  Opener* opener = nullptr;
  Dialog* dialog = nullptr;
  Autostart* autostart = nullptr;
  Updater* updater = nullptr;
  Process* process = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::DesktopWallpaper* wallpaper = nullptr;
  platform::ScreenCapture* capture = nullptr;
  platform::MediaSessions* media = nullptr;

  // Every null member replaced by its absent facility.
  Facilities complete() const;
};

}  // namespace qm::shell
