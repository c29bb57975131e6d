// A stand-in Razer Chroma SDK for the tests, built as "RzChromaSDK64.dll":
// `Init`'s result is scripted, every call logged (each effect with its type
// and colour), and notifications are posted from a thread of the fake's own
// to the handle last registered, also after it was unregistered, as a
// careless SDK might. Built with QM_FAKE_PARTIAL it lacks
// RegisterEventNotification, UnInit, CreateMouseEffect and
// CreateKeypadEffect.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fake_common.hpp"
#include "lighting/chroma_sdk.hpp"

using namespace qm::lighting::chroma::sdk;

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
  std::mutex m;
  std::int32_t init_result = 0;
  std::int32_t register_result = 0;
  const EventHandle* handle = nullptr;  // kept after unregistering
  bool registered = false;
  std::string log;
};

State& state() {
  static State* s = new State;
  return *s;
}

void note(const std::string& line) {
  std::lock_guard l(state().m);
  state().log += line;
  state().log += '\n';
}

std::int32_t effect(const char* name, std::int32_t type, const void* param, void* id, bool mouse) {
  char buf[96];
  if (!param) {
    std::snprintf(buf, sizeof buf, "%s type=%d param=null id=%s", name, type, id ? "set" : "null");
  } else if (mouse) {
    const auto* m = static_cast<const MouseStatic*>(param);
    std::snprintf(buf, sizeof buf, "%s type=%d led=0x%X colour=0x%06X id=%s", name, type, m->led, m->color,
                  id ? "set" : "null");
  } else {
    std::snprintf(buf, sizeof buf, "%s type=%d colour=0x%06X id=%s", name, type, *static_cast<const Color*>(param),
                  id ? "set" : "null");
  }
  note(buf);
  return 0;
}

}  // namespace

EXPORT std::int32_t Init() {
  note("Init");
  std::lock_guard l(state().m);
  return state().init_result;
}

#ifndef QM_FAKE_PARTIAL
EXPORT std::int32_t UnInit() {
  note("UnInit");
  return 0;
}

EXPORT std::int32_t RegisterEventNotification(const EventHandle* handle) {
  note("RegisterEventNotification");
  std::lock_guard l(state().m);
  if (state().register_result != 0) return state().register_result;
  state().handle = handle;
  state().registered = true;
  return 0;
}
#endif

EXPORT std::int32_t UnregisterEventNotification() {
  note("UnregisterEventNotification");
  std::lock_guard l(state().m);
  state().registered = false;
  return 0;
}

EXPORT std::int32_t CreateKeyboardEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateKeyboardEffect", type, param, id, false);
}
#ifndef QM_FAKE_PARTIAL
EXPORT std::int32_t CreateMouseEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateMouseEffect", type, param, id, true);
}
#endif
EXPORT std::int32_t CreateHeadsetEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateHeadsetEffect", type, param, id, false);
}
EXPORT std::int32_t CreateMousepadEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateMousepadEffect", type, param, id, false);
}
#ifndef QM_FAKE_PARTIAL
EXPORT std::int32_t CreateKeypadEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateKeypadEffect", type, param, id, false);
}
#endif
EXPORT std::int32_t CreateChromaLinkEffect(std::int32_t type, const void* param, void* id) {
  return effect("CreateChromaLinkEffect", type, param, id, false);
}

// ---- the test's controls ----

EXPORT void qm_fake_chroma_reset(std::int32_t init_result, std::int32_t register_result) {
  std::lock_guard l(state().m);
  state().init_result = init_result;
  state().register_result = register_result;
  state().handle = nullptr;
  state().registered = false;
  state().log.clear();
}

// Posts a notification from a thread of the fake's own to the handle last
// registered (registered or not any more); joined before return. 0 when no
// handle was ever registered.
EXPORT int qm_fake_chroma_post(std::uint32_t message, std::uint64_t first, std::int64_t second) {
  const EventHandle* handle;
  {
    std::lock_guard l(state().m);
    handle = state().handle;
  }
  if (!handle) return 0;
  std::thread([handle, message, first, second] { handle->post(handle->context, message, first, second); }).join();
  return 1;
}

EXPORT int qm_fake_chroma_registered() {
  std::lock_guard l(state().m);
  return state().registered ? 1 : 0;
}

EXPORT std::size_t qm_fake_chroma_log(char* out, std::size_t capacity, int clear) {
  std::lock_guard l(state().m);
  return qm::test::fake_sdk::copy_log(state().log, out, capacity, clear);
}
