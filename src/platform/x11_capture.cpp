/*
 * Captures the monitor at the origin of an X11 screen through MIT-SHM, where the server writes
 * pixels straight into memory shared with this process. X11Duplication::open() connects, checks
 * the pixel format and sizes a Segment to the monitor. Each acquire_frame() then has the server
 * fill that segment and returns a frame describing it. When the monitor's geometry has changed,
 * acquire_frame() reports AccessLost, and reduplicate() measures again and makes a new segment.
 */
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/screen_capture.hpp"

namespace qm::platform {

namespace {

// xcb hands out replies allocated with malloc, so they must go back through free() and not delete.
template <class T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// The field types match those of the X protocol, so RandR and geometry values are stored without
// narrowing.
struct Rect {
  std::int16_t x = 0, y = 0;
  std::uint16_t width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// A SysV shared-memory segment attached to this process and to the X server.
struct Segment {
  xcb_connection_t* conn = nullptr;
  // Zero means that the server has no attachment to undo.
  xcb_shm_seg_t seg = 0;
  std::uint8_t* addr = nullptr;
  std::size_t size = 0;

  Segment() = default;
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;
  ~Segment() { release(); }

  void release() {
    if (seg && conn) xcb_shm_detach(conn, seg);
    if (addr) shmdt(addr);
    if (conn) xcb_flush(conn);
    seg = 0;
    addr = nullptr;
    size = 0;
  }

  bool create(xcb_connection_t* c, std::size_t bytes) {
    // Gives back the previous segment first, so a failure further down leaves the object empty
    // rather than holding the old memory.
    release();
    conn = c;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* p = shmat(id, nullptr, SHM_RDONLY);
    // shmat() signals failure with the address -1, not null. The segment must then be removed by
    // hand, as it would otherwise outlive the process.
    if (p == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    addr = static_cast<std::uint8_t*>(p);
    size = bytes;
    seg = xcb_generate_id(conn);
    // The server writes into the segment; this process only reads it.
    xcb_generic_error_t* err = xcb_request_check(conn, xcb_shm_attach_checked(conn, seg, id, 0));
    // Marked for removal at once: it goes when both sides have detached.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
      std::free(err);
      // The server refused the attachment, so the id is cleared to keep release() from detaching
      // something that was never attached.
      seg = 0;
      release();
      return false;
    }
    return true;
  }
};

class X11Duplication final : public ScreenDuplication {
 public:
  ~X11Duplication() override {
    segment_.release();
    if (conn_) xcb_disconnect(conn_);
  }

  std::expected<void, std::string> open(const std::optional<std::string>& display) {
    conn_ = xcb_connect(display ? display->c_str() : nullptr, &screen_number_);
    if (!conn_ || xcb_connection_has_error(conn_)) return std::unexpected(std::string("no X display"));
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    // Together with the 32-bit check below, this fixes the byte order in memory as blue, green,
    // red, unused.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
      return std::unexpected(std::string("unsupported pixel byte order"));
    auto it = xcb_setup_roots_iterator(setup);
    // The setup lists screens in order, so the default screen's number is the count of steps to
    // take.
    for (int i = 0; i < screen_number_ && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::unexpected(std::string("no X screen"));
    screen_ = it.data;
    // Frames are 32-bit pixels of a 24- or 32-bit root: blue, green, red, unused.
    bool four_bytes = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == screen_->root_depth) four_bytes = f.data->bits_per_pixel == 32;
    if (!four_bytes || screen_->root_depth < 24) return std::unexpected(std::string("unsupported pixel format"));

    Reply<xcb_shm_query_version_reply_t> shm(xcb_shm_query_version_reply(conn_, xcb_shm_query_version(conn_), nullptr));
    if (!shm) return std::unexpected(std::string("no MIT-SHM on the X display"));
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(conn_, &xcb_randr_id);
    if (randr && randr->present) {
      Reply<xcb_randr_query_version_reply_t> v(
          xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
      if (v) {
        // Extension event codes are assigned by the server at run time, so the base is kept for
        // comparison in acquire_frame(). It stays 0 without RandR, which turns that comparison
        // off.
        randr_event_ = randr->first_event;
        monitors_ = v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5);
        // Selected before attach() measures the monitor, so a change made in between still arrives
        // as an event.
        xcb_randr_select_input(conn_, screen_->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
      }
    }
    if (!attach()) return std::unexpected(std::string("no monitor at the origin, or no shared memory"));
    return {};
  }

  std::expected<ScreenFrame, FrameError> acquire_frame() override {
    if (!conn_ || xcb_connection_has_error(conn_) || !segment_.addr) return std::unexpected(FrameError::Failed);
    bool changed = false;
    // Drains the whole queue, so several changes since the last frame lead to one new measurement.
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
      // The mask removes the top bit, which marks events sent by another client.
      if (randr_event_ && (e->response_type & 0x7f) == randr_event_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) changed = true;
      std::free(e);
    }
    if (xcb_connection_has_error(conn_)) return std::unexpected(FrameError::Failed);
    if (changed) {
      // A screen change need not touch this monitor; capture goes on if its rectangle is the same.
      auto now = primary();
      if (!now || !(*now == rect_)) return std::unexpected(FrameError::AccessLost);
    }
    xcb_generic_error_t* err = nullptr;
    // Waiting for the reply is the synchronisation: when it arrives, the server has finished
    // writing the pixels at offset 0 of the segment. The next request writes over the same memory.
    Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
        conn_,
        xcb_shm_get_image(conn_, screen_->root, rect_.x, rect_.y, rect_.width, rect_.height, ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, segment_.seg, 0),
        &err));
    if (err) {
      const bool outside = err->error_code == XCB_MATCH;  // the area no longer lies on the screen
      std::free(err);
      return std::unexpected(outside ? FrameError::AccessLost : FrameError::Failed);
    }
    if (!r) return std::unexpected(FrameError::Failed);
    // The last value is the row length in bytes, with no padding: 1920 pixels give 7680.
    return ScreenFrame{segment_.addr, rect_.width, rect_.height, static_cast<std::size_t>(rect_.width) * 4};
  }

  bool reduplicate() override {
    if (!conn_ || xcb_connection_has_error(conn_)) return false;
    return attach();
  }

 private:
  // The monitor at the origin: RandR 1.5's monitor there, else the screen.
  std::optional<Rect> primary() {
    // If monitors are listed but none sits at the origin, there is no result; the size of the
    // whole root window is used only when the list is empty or RandR 1.5 is absent.
    if (monitors_) {
      Reply<xcb_randr_get_monitors_reply_t> m(
          xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, screen_->root, 1), nullptr));
      if (!m) return std::nullopt;
      for (auto it = xcb_randr_get_monitors_monitors_iterator(m.get()); it.rem; xcb_randr_monitor_info_next(&it))
        if (it.data->x == 0 && it.data->y == 0 && it.data->width > 0 && it.data->height > 0)
          return Rect{0, 0, it.data->width, it.data->height};
      if (m->nMonitors > 0) return std::nullopt;
    }
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, screen_->root), nullptr));
    if (!g || !g->width || !g->height) return std::nullopt;
    return Rect{0, 0, g->width, g->height};
  }

  // If no monitor is found, the old rectangle and segment stay as they were. If creating the
  // segment fails, it is left empty and acquire_frame() returns Failed until a later reduplicate()
  // succeeds.
  bool attach() {
    auto r = primary();
    if (!r) return false;
    rect_ = *r;
    // Four bytes per pixel, so 1920 by 1080 needs 8294400 bytes. The cast comes first so that the
    // product is computed in size_t.
    return segment_.create(conn_, static_cast<std::size_t>(rect_.width) * rect_.height * 4);
  }

  xcb_connection_t* conn_ = nullptr;
  int screen_number_ = 0;
  xcb_screen_t* screen_ = nullptr;
  std::uint8_t randr_event_ = 0;
  bool monitors_ = false;
  Rect rect_;
  Segment segment_;
};

}  // namespace

std::expected<std::unique_ptr<ScreenDuplication>, std::string> X11ScreenCapture::duplicate_primary() {
  auto d = std::make_unique<X11Duplication>();
  // The object is handed out only after open() has succeeded, so callers get one with a segment
  // ready for the first frame.
  if (auto r = d->open(display_); !r) return std::unexpected(r.error());
  return d;
}

}  // namespace qm::platform
