#pragma once
// The automation interface through which the ASUS Aura SDK is driven: a
// small C interface of our own, exported by one library of a fixed file name
// (lighting::VendorLibrary::Automation). On Windows it sits over COM
// automation (an in-process server created by its program id, members
// called by name); the application never speaks COM itself. Also included
// by the tests' stand-in library.
//
// Every call but `qm_automation_enter` must come from a thread that entered
// and has not left yet; objects do not move between threads. An object
// handed out (created, or a result) is the caller's to release, once.
#include <cstdint>

namespace qm::lighting::automation::sdk {

// A status: 0 success, anything else a failure code of the server.
using Status = std::int32_t;

// How a member is reached.
inline constexpr std::uint32_t CALL = 1;  // a method call (or a parameterised property read)
inline constexpr std::uint32_t GET = 2;   // a property read
inline constexpr std::uint32_t PUT = 4;   // a property write (one argument, the value)

// A value passed or returned: a 32-bit integer or an object.
inline constexpr std::uint32_t EMPTY = 0;
inline constexpr std::uint32_t INT32 = 1;
inline constexpr std::uint32_t UINT32 = 2;
inline constexpr std::uint32_t OBJECT = 3;

struct Object;

struct Value {
  std::uint32_t type;
  std::uint32_t bits;  // INT32 and UINT32
  Object* object;      // OBJECT
};
static_assert(sizeof(Value) == 16);

extern "C" {
// Enters the calling thread into a multithreaded apartment; `leave` pairs
// with a successful enter.
using EnterFn = Status();
using LeaveFn = void();
// Creates the object of a program id (in-process server, automation interface).
using CreateFn = Status(const char* program_id, Object** object);
// Calls, reads or writes (`how`) the member `name`, or the object's default
// member when `name` is null, with `count` arguments; `result` (may be
// null) receives the answer, EMPTY when there is none.
using InvokeFn = Status(Object* object, const char* name, std::uint32_t how, const Value* arguments,
                        std::uint32_t count, Value* result);
using ReleaseFn = void(Object* object);
}

inline constexpr const char* ENTER = "qm_automation_enter";
inline constexpr const char* LEAVE = "qm_automation_leave";
inline constexpr const char* CREATE = "qm_automation_create";
inline constexpr const char* INVOKE = "qm_automation_invoke";
inline constexpr const char* RELEASE = "qm_automation_release";

}  // namespace qm::lighting::automation::sdk
