#pragma once
// Razer devices through the Razer Chroma SDK: one static colour on every
// kind of device, the target "synapse". An event thread of its own receives
// the SDK's notifications through a queue; when "Chroma Apps" is off, or the
// application's access is withdrawn, the backend reports it as its problem.
//
// The handle registered for notifications points to an {post, context}
// pair that lives as long as the process, so a notification the SDK posts
// at any time from any thread (also after the backend has gone) only finds
// the queue closed and is dropped.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <stop_token>
#include <thread>
#include <variant>

#include "core/channel.hpp"
#include "lighting/backend.hpp"
#include "lighting/chroma_sdk.hpp"
#include "lighting/devices.hpp"
#include "lighting/vendor.hpp"

namespace qm::lighting::chroma {

inline constexpr std::string_view APPS_OFF = "chroma_apps_off";
inline constexpr std::string_view ACCESS_REVOKED = "chroma_access_revoked";
inline constexpr std::string_view TARGET = "synapse";

// The event queue's procedure: a 0xA000 notification sets the state its
// first parameter names (1: Chroma Apps, 2: access) and writes a line
// "[quillmarsh] chroma: <name> on|off" to standard error; anything else is
// ignored. The result is 0.
std::intptr_t on_event(std::uint32_t message, std::uint64_t first, std::int64_t second);

// The library, shared by the backend and its event thread; freed when
// both have let go.
class Library {
 public:
  explicit Library(LibraryHandle handle) : handle_(handle) {}
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  LibraryHandle handle() const { return handle_; }

 private:
  LibraryHandle handle_;
};

// A message for the event thread: a notification, or quit.
struct Notification {
  std::uint32_t message;
  std::uint64_t first;
  std::int64_t second;
};
struct Quit {};
using EventMessage = std::variant<Notification, Quit>;
using EventQueue = channel::Unbounded<EventMessage>;
// The event thread's one reply: where to post its quit, or none: failed.
using EventReply = channel::Oneshot<std::optional<EventQueue::Sender>>;

// The event thread's body: the queue and its handle, registration, the
// reply, then every message until quit; the registration is withdrawn and
// the queue closed before it ends. Its stop posts quit too.
void event_thread(EventReply::Sender reply, std::shared_ptr<const Library> library, std::stop_token stop);

struct Timing {
  // How long the open waits once the event thread runs, so the SDK can
  // report its state before the first frame.
  std::chrono::milliseconds settle{2000};
};

class ChromaBackend final : public LightingBackend {
 public:
  ChromaBackend(std::shared_ptr<const Library> library, std::optional<EventQueue::Sender> events,
                std::jthread event_thread);
  // Every device kind's static effect in the colour of "synapse"; each
  // function looked up again at every frame (a missing one is skipped).
  void apply(const LightingFrame& frame) override;
  // The event thread quits and is waited for, then `UnInit`.
  void shutdown() && override;
  // "chroma_apps_off", else "chroma_access_revoked", else none.
  std::optional<std::string_view> problem() override;
  bool has_event_thread() const { return event_thread_.joinable(); }

 private:
  std::shared_ptr<const Library> library_;
  std::optional<EventQueue::Sender> events_;
  std::jthread event_thread_;
};

// The factory's chroma step: "RzChromaSDK64…" loaded, `Init` accepted, the
// event thread started (a backend without it still opens), the settling
// wait; none when the library, `Init` or its success is missing.
std::unique_ptr<LightingBackend> open_backend(const Timing& timing = {});

}  // namespace qm::lighting::chroma
