// A stand-in automation layer with the Aura SDK behind it, built as
// "libquillmarsh-automation.so": the program id "aura.sdk.1" gives the SDK
// object, whose `Enumerate` gives the scripted devices (each with a type and
// lights). Every call is logged; calls from a thread that has not entered,
// objects released twice or never, and members scripted to fail are what
// the tests look at (qm_fake_aura_* exports). Built with
// QM_FAKE_WITHOUT_RELEASE it lacks qm_automation_release.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_common.hpp"
#include "lighting/automation_sdk.hpp"

using namespace qm::lighting::automation::sdk;

// C linkage keeps the names unmangled and default visibility exports them, so that a loader can
// look each function up by its plain name.
#define EXPORT extern "C" __attribute__((visibility("default")))

// One handle given to the caller. It holds indices into the device list rather than pointers, so
// it stays usable when adding a device moves the vector's storage. An index that doesn't apply
// stays -1, which also keeps it out of the log line.
struct qm::lighting::automation::sdk::Object {
  enum Kind { Sdk, Devices, Device, Lights, Light } kind;
  int device = -1;
  int light = -1;
};

namespace {

struct FakeDevice {
  std::uint32_t type;
  std::vector<std::uint32_t> colours;  // per light, the last Color put
  int applies = 0;
};

// All that the layer and the test's controls share. Every export takes `m` before it reads or
// writes any of it.
struct State {
  std::mutex m;
  std::condition_variable cv;
  std::vector<FakeDevice> devices;
  std::set<std::string> failing;  // member names, "create", "enter"
  std::string blocking;           // a member whose call waits until released
  bool blocked = false;
  // Objects handed out and not yet released. Membership is tested by address alone, so a stale
  // pointer can be looked up without being read.
  std::set<Object*> live;
  int bad_releases = 0;
  int foreign_calls = 0;  // calls from a thread that has not entered
  int enters = 0, leaves = 0;
  std::set<std::thread::id> threads;
  std::string log;
};

State& state() {
  // Never deleted, so a thread still calling during process exit finds the state and its mutex
  // intact.
  static State* s = new State;
  return *s;
}

// Nested enters are counted per thread: two enters need two leaves before calls from that thread
// count as foreign again.
thread_local int entered = 0;

// The caller holds `m`; taking it here would deadlock, as it is not recursive. The same goes for
// the helpers below.
void note(const std::string& line) {
  state().log += line;
  state().log += '\n';
}

void check_thread() {
  if (entered <= 0) ++state().foreign_calls;
  state().threads.insert(std::this_thread::get_id());
}

Object* make(Object::Kind kind, int device = -1, int light = -1) {
  auto* o = new Object{kind, device, light};
  state().live.insert(o);
  return o;
}

Value object_value(Object* o) { return Value{OBJECT, 0, o}; }
Value u32_value(std::uint32_t v) { return Value{UINT32, v, nullptr}; }
Value i32_value(std::int32_t v) { return Value{INT32, static_cast<std::uint32_t>(v), nullptr}; }

// An INT32 0 followed by a UINT32 5 becomes "(i0,u5)"; any other type shows as "?", and no
// arguments as "()".
std::string describe(const Value* args, std::uint32_t n) {
  std::string s;
  for (std::uint32_t i = 0; i < n; ++i) {
    s += i ? "," : "(";
    s += args[i].type == INT32 ? "i" : args[i].type == UINT32 ? "u" : "?";
    s += std::to_string(args[i].bits);
  }
  return n ? s + ")" : "()";
}

bool fails(const std::string& what) { return state().failing.count(what) > 0; }

}  // namespace

EXPORT Status qm_automation_enter() {
  std::lock_guard l(state().m);
  // Recorded before the scripted failure, so a thread whose enter is refused still counts as one
  // that called.
  state().threads.insert(std::this_thread::get_id());
  if (fails("enter")) return -100;
  ++entered;
  ++state().enters;
  return 0;
}

EXPORT void qm_automation_leave() {
  std::lock_guard l(state().m);
  if (entered <= 0) ++state().foreign_calls;
  --entered;
  ++state().leaves;
}

EXPORT Status qm_automation_create(const char* program_id, Object** object) {
  std::lock_guard l(state().m);
  check_thread();
  // Logged before the checks, so refused attempts show up too. `*object` is written on success
  // only.
  note(std::string("create ") + (program_id ? program_id : "(null)"));
  if (fails("create") || !program_id || std::strcmp(program_id, "aura.sdk.1") != 0) return -200;
  *object = make(Object::Sdk);
  return 0;
}

EXPORT Status qm_automation_invoke(Object* o, const char* name, std::uint32_t how, const Value* args,
                                   std::uint32_t count, Value* result) {
  std::unique_lock l(state().m);
  check_thread();
  // Emptied first, so every failing path below leaves EMPTY in the caller's result.
  if (result) *result = Value{EMPTY, 0, nullptr};
  // Must come before anything reads `o`, which may already be deleted. A call on a released object
  // is counted together with the bad releases.
  if (!state().live.count(o)) {
    ++state().bad_releases;
    return -300;
  }
  const std::string member = name ? name : "(default)";
  note(member + " how=" + std::to_string(how) + " " + describe(args, count) +
       (o->device >= 0 ? " device=" + std::to_string(o->device) : "") +
       (o->light >= 0 ? " light=" + std::to_string(o->light) : ""));
  // The wait gives up `m`, so the test can meanwhile read the log, which already has this call,
  // and unblock it. The predicate ends the wait only when `blocking` has been cleared.
  if (!state().blocking.empty() && state().blocking == member) {
    state().blocked = true;
    state().cv.notify_all();
    state().cv.wait(l, [] { return state().blocking.empty(); });
  }
  // Checked after the wait, so a failure scripted while the call was blocked still applies to it.
  if (fails(member)) return -400;
  // Delivers the value. When the caller passed no result, nobody could ever release a new object,
  // so it is dropped here instead of being counted as live.
  auto set = [&](Value v) {
    if (result) *result = v;
    else if (v.type == OBJECT) {
      state().live.erase(v.object);
      delete v.object;
    }
  };
  auto arg = [&](std::uint32_t i) -> std::uint32_t { return i < count ? args[i].bits : 0xFFFFFFFF; };
  // The path to one light: `Enumerate` gives Devices, `Item` 0 gives device 0, `Lights` its list,
  // `Item` 2 the light with device=0 and light=2, and putting `Color` there writes `colours[2]` of
  // that device. A member, call kind or argument type that doesn't fit the object gives -500.
  switch (o->kind) {
    case Object::Sdk:
      if (member == "SwitchMode" && how == CALL) return 0;
      if (member == "ReleaseControl" && how == CALL && count == 1 && args[0].type == INT32) return 0;
      if (member == "Enumerate" && how == CALL && count == 1 && args[0].type == INT32) {
        set(object_value(make(Object::Devices)));
        return 0;
      }
      return -500;
    case Object::Devices:
    case Object::Lights: {
      const std::uint32_t n = o->kind == Object::Devices
                                  ? static_cast<std::uint32_t>(state().devices.size())
                                  : static_cast<std::uint32_t>(state().devices.at(o->device).colours.size());
      if (member == "Count" && (how & GET)) {
        set(i32_value(static_cast<std::int32_t>(n)));
        return 0;
      }
      if ((member == "Item" || member == "(default)") && (how & (CALL | GET)) && count == 1 &&
          args[0].type == UINT32) {
        // With 3 entries the indices 0 to 2 are valid; 3 gives -600 and creates no object.
        if (arg(0) >= n) return -600;
        set(object_value(o->kind == Object::Devices ? make(Object::Device, static_cast<int>(arg(0)))
                                                    : make(Object::Light, o->device, static_cast<int>(arg(0)))));
        return 0;
      }
      return -500;
    }
    case Object::Device:
      if (member == "Type" && (how & GET)) {
        set(u32_value(state().devices.at(o->device).type));
        return 0;
      }
      if (member == "Lights" && (how & GET)) {
        set(object_value(make(Object::Lights, o->device)));
        return 0;
      }
      if (member == "Apply" && how == CALL) {
        ++state().devices.at(o->device).applies;
        return 0;
      }
      return -500;
    case Object::Light:
      if (member == "Color" && how == PUT && count == 1 && args[0].type == UINT32) {
        state().devices.at(o->device).colours.at(o->light) = args[0].bits;
        return 0;
      }
      return -500;
  }
  return -500;
}

#ifndef QM_FAKE_WITHOUT_RELEASE
EXPORT void qm_automation_release(Object* o) {
  std::lock_guard l(state().m);
  check_thread();
  // The erase finds nothing on a second release, which is then only counted, never deleted twice.
  if (!state().live.erase(o)) {
    ++state().bad_releases;
    return;
  }
  delete o;
}
#endif

// ---- the test's controls ----

EXPORT void qm_fake_aura_reset() {
  // Live objects are kept, so those still held can be released properly afterwards. A block is
  // kept as well; only unblocking lifts it.
  std::lock_guard l(state().m);
  state().devices.clear();
  state().failing.clear();
  state().log.clear();
  state().bad_releases = state().foreign_calls = state().enters = state().leaves = 0;
  state().threads.clear();
}
// A device of `type` with `lights` lights; its index.
EXPORT int qm_fake_aura_add_device(std::uint32_t type, int lights) {
  std::lock_guard l(state().m);
  // Lights start at 0xFFFFFFFF, so one never written differs from one set to black (0).
  state().devices.push_back(FakeDevice{type, std::vector<std::uint32_t>(lights, 0xFFFFFFFF), 0});
  return static_cast<int>(state().devices.size() - 1);
}
// Makes a member (or "create", "enter") fail from now on.
EXPORT void qm_fake_aura_fail(const char* what) {
  std::lock_guard l(state().m);
  state().failing.insert(what);
}
// Makes calls of `member` wait until qm_fake_aura_unblock; returns once one waits.
EXPORT void qm_fake_aura_block(const char* member) {
  std::lock_guard l(state().m);
  state().blocking = member;
  // Cleared so that the next wait reports a call caught by this block, not by an earlier one.
  state().blocked = false;
}
EXPORT int qm_fake_aura_wait_blocked(int timeout_ms) {
  std::unique_lock l(state().m);
  // Returns 1 at once if a call is already waiting, 0 if none arrives in time.
  return state().cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [] { return state().blocked; }) ? 1 : 0;
}
EXPORT void qm_fake_aura_unblock() {
  std::lock_guard l(state().m);
  state().blocking.clear();
  state().cv.notify_all();
}
EXPORT std::uint32_t qm_fake_aura_colour(int device, int light) {
  std::lock_guard l(state().m);
  return state().devices.at(device).colours.at(light);
}
EXPORT int qm_fake_aura_applies(int device) {
  std::lock_guard l(state().m);
  return state().devices.at(device).applies;
}
// Live objects, releases of unknown objects, calls from threads not entered,
// enters and leaves, and the threads that called.
EXPORT void qm_fake_aura_counts(int* live, int* bad_releases, int* foreign_calls, int* enters, int* leaves,
                                int* threads) {
  std::lock_guard l(state().m);
  *live = static_cast<int>(state().live.size());
  *bad_releases = state().bad_releases;
  *foreign_calls = state().foreign_calls;
  *enters = state().enters;
  *leaves = state().leaves;
  *threads = static_cast<int>(state().threads.size());
}
// Whether the calling thread ever called the layer.
EXPORT int qm_fake_aura_called_from_this_thread() {
  std::lock_guard l(state().m);
  // Enter, create, invoke and release record the thread; leave does not.
  return state().threads.count(std::this_thread::get_id()) ? 1 : 0;
}
EXPORT std::size_t qm_fake_aura_log(char* out, std::size_t capacity, int clear) {
  std::lock_guard l(state().m);
  // Returns the full length even when the copy is cut, so a call with a null `out` and `clear` 0
  // tells the room needed, less the final NUL.
  return qm::test::fake_sdk::copy_log(state().log, out, capacity, clear);
}
