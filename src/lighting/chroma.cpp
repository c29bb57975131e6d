#include "lighting/chroma.hpp"

#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

#include "lighting/worker.hpp"

namespace qm::lighting::chroma {

namespace {

// What a registration hands the SDK: the public {post, context} pair, and
// behind it the queue it posts to while the event thread runs. Slots are
// never freed: a slot is given back to the pool when its thread ends, and
// a late notification through it is dropped (or, once the slot serves a
// newer thread, reaches that thread, which records the same process-wide
// states).
struct Slot {
  sdk::EventHandle handle{};
  std::mutex mutex;
  std::optional<EventQueue::Sender> queue;
};

void post(void* context, std::uint32_t message, std::uint64_t first, std::int64_t second) {
  auto* slot = static_cast<Slot*>(context);
  if (!slot) return;
  std::lock_guard lock(slot->mutex);
  if (slot->queue) (void)slot->queue->send(Notification{message, first, second});
}

class Slots {
 public:
  Slot* take(EventQueue::Sender queue) {
    Slot* slot = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
      } else {
        slot = &all_.emplace_back();
        slot->handle = sdk::EventHandle{&post, slot};
      }
    }
    std::lock_guard lock(slot->mutex);
    slot->queue.emplace(std::move(queue));
    return slot;
  }
  void give_back(Slot* slot) {
    {
      std::lock_guard lock(slot->mutex);
      slot->queue.reset();
    }
    std::lock_guard lock(mutex_);
    free_.push_back(slot);
  }

 private:
  std::mutex mutex_;
  std::deque<Slot> all_;  // stable addresses
  std::vector<Slot*> free_;
};

// Alive until the process ends, also through static destruction: an SDK
// thread may still post then.
Slots& slots() {
  static Slots* pool = new Slots;
  return *pool;
}

template <class Fn>
Fn* function(const Library& library, std::string_view name) {
  auto f = lookup_function<Fn>(library.handle(), name);
  return f ? *f : nullptr;
}

void set_state(std::atomic<std::uint8_t>& state, const char* name, std::int64_t value) {
  // The line first: whoever sees the new state also finds its line written.
  std::fprintf(stderr, "[quillmarsh] chroma: %s %s\n", name, value != 0 ? "on" : "off");
  state.store(value != 0 ? STATE_ON : STATE_OFF);
}

struct Effect {
  const char* function;
  std::int32_t type;
  bool mouse;
};
constexpr Effect EFFECTS[] = {
    {"CreateKeyboardEffect", 4, false}, {"CreateMouseEffect", 6, true},    {"CreateHeadsetEffect", 1, false},
    {"CreateMousepadEffect", 4, false}, {"CreateKeypadEffect", 5, false}, {"CreateChromaLinkEffect", 2, false},
};

}  // namespace

Library::~Library() { close_library(handle_); }

std::intptr_t on_event(std::uint32_t message, std::uint64_t first, std::int64_t second) {
  if (message != sdk::EVENT_MESSAGE) return 0;
  if (first == sdk::EVENT_CHROMA_APPS)
    set_state(apps_state, "Chroma Apps", second);
  else if (first == sdk::EVENT_ACCESS)
    set_state(access_state, "access", second);
  return 0;
}

void event_thread(EventReply::Sender reply, std::shared_ptr<const Library> library, std::stop_token stop) {
  auto [sender, queue] = EventQueue::make();
  Slot* slot = slots().take(sender);
  auto* register_events = function<sdk::RegisterEventNotificationFn>(*library, "RegisterEventNotification");
  if (!register_events || register_events(&slot->handle) != 0) {
    slots().give_back(slot);
    reply.send(std::nullopt);
    return;
  }
  // A stop asked of this thread (its owner going without shutdown) quits too.
  std::stop_callback on_stop(stop, [&sender] { (void)sender.send(Quit{}); });
  reply.send(EventQueue::Sender(sender));
  while (auto message = queue.recv()) {
    if (std::holds_alternative<Quit>(*message)) break;
    const auto& n = std::get<Notification>(*message);
    (void)on_event(n.message, n.first, n.second);
  }
  if (auto* unregister = function<sdk::UnregisterEventNotificationFn>(*library, "UnregisterEventNotification"))
    (void)unregister();
  slots().give_back(slot);
}

ChromaBackend::ChromaBackend(std::shared_ptr<const Library> library, std::optional<EventQueue::Sender> events,
                             std::jthread event_thread)
    : library_(std::move(library)), events_(std::move(events)), event_thread_(std::move(event_thread)) {}

void ChromaBackend::apply(const LightingFrame& frame) {
  const sdk::Color colour = packed_color(color_for_target(frame, TARGET, 0));
  const sdk::MouseStatic mouse{sdk::ALL_LEDS, colour};
  for (const auto& e : EFFECTS) {
    auto* create = function<sdk::CreateEffectFn>(*library_, e.function);
    if (!create) continue;
    (void)create(e.type, e.mouse ? static_cast<const void*>(&mouse) : static_cast<const void*>(&colour), nullptr);
  }
}

void ChromaBackend::shutdown() && {
  if (event_thread_.joinable()) {
    if (events_) (void)events_->send(Quit{});
    event_thread_.join();
  }
  events_.reset();
  if (auto* uninit = function<sdk::UnInitFn>(*library_, "UnInit")) (void)uninit();
  access_state.store(STATE_UNKNOWN);
  library_.reset();
}

std::optional<std::string_view> ChromaBackend::problem() {
  if (apps_state.load() == STATE_OFF) return APPS_OFF;
  if (access_state.load() == STATE_OFF) return ACCESS_REVOKED;
  return std::nullopt;
}

std::unique_ptr<LightingBackend> open_backend(const Timing& timing) {
  auto opened = open_library(VendorLibrary::ChromaSdk);
  if (!opened) return nullptr;
  auto library = std::make_shared<const Library>(*opened);
  auto* init = function<sdk::InitFn>(*library, "Init");
  if (!init || init() != 0) return nullptr;  // the library is freed with `library`
  access_state.store(STATE_UNKNOWN);

  auto [reply, answer] = EventReply::make();
  auto box = std::make_shared<EventReply::Sender>(std::move(reply));
  auto thread = start_worker("chroma-events", [box, library](std::stop_token stop) {
    event_thread(std::move(*box), library, std::move(stop));
  });
  box.reset();
  std::optional<EventQueue::Sender> events;
  std::jthread events_thread;
  if (thread) {
    if (auto sent = answer.recv(); sent && *sent) {
      events.emplace(std::move(**sent));
      events_thread = std::move(*thread);
    } else {
      thread->join();
    }
  }
  std::this_thread::sleep_for(timing.settle);
  return std::make_unique<ChromaBackend>(std::move(library), std::move(events), std::move(events_thread));
}

}  // namespace qm::lighting::chroma
