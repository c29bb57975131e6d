#pragma once
// The automation layer (lighting/automation_sdk.hpp) for C++: one thread's
// entry with the loaded library, and the objects it hands out, each
// released once when it goes. Used only on the threads that drive the Aura
// SDK (its worker, and short-lived threads for a count or a release).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "lighting/automation_sdk.hpp"
#include "lighting/vendor.hpp"

namespace qm::lighting::automation {

using sdk::Status;

// A failure that came from no server: the library is missing or lacks a
// function, or an answer was not of the type asked for.
inline constexpr Status NOT_AVAILABLE = -1;
inline constexpr Status WRONG_TYPE = -2;

struct Api {
  sdk::EnterFn* enter = nullptr;
  sdk::LeaveFn* leave = nullptr;
  sdk::CreateFn* create = nullptr;
  sdk::InvokeFn* invoke = nullptr;
  sdk::ReleaseFn* release = nullptr;
};

sdk::Value int32_value(std::int32_t v);
sdk::Value uint32_value(std::uint32_t v);

class Object {
 public:
  Object() = default;
  Object(const Api* api, sdk::Object* object) : api_(api), object_(object) {}
  Object(Object&& other) noexcept : api_(other.api_), object_(std::exchange(other.object_, nullptr)) {}
  Object& operator=(Object&& other) noexcept;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() { reset(); }
  void reset();
  explicit operator bool() const { return object_ != nullptr; }

  // The member `name` (null: the default member) reached by `how`; the
  // answer. An object in the answer is the caller's (see `object`).
  std::expected<sdk::Value, Status> invoke(const char* name, std::uint32_t how,
                                           std::span<const sdk::Value> arguments = {}) const;
  // The same, for an answer that must be an object, or an integer (a
  // 32-bit one, signed or not, read as unsigned bits).
  std::expected<Object, Status> object(const char* name, std::uint32_t how,
                                       std::span<const sdk::Value> arguments = {}) const;
  std::expected<std::uint32_t, Status> integer(const char* name, std::uint32_t how,
                                               std::span<const sdk::Value> arguments = {}) const;
  // A method call without an answer kept.
  Status call(const char* name, std::span<const sdk::Value> arguments = {}) const;
  // A property written.
  Status put(const char* name, sdk::Value value) const;
  // A collection's item `index`: `Item`(index), or the default member with
  // the same argument when the call by that name fails.
  std::expected<Object, Status> item(std::uint32_t index) const;

 private:
  const Api* api_ = nullptr;
  sdk::Object* object_ = nullptr;
};

// The calling thread's entry into the automation layer: the library loaded,
// the thread entered; leaving and closing when it goes. Objects must go
// before their apartment.
class Apartment {
 public:
  // Fails with NOT_AVAILABLE without the library or one of its functions,
  // else with the status of a refused entry.
  static std::expected<Apartment, Status> enter();
  Apartment(Apartment&& other) noexcept;
  Apartment& operator=(Apartment&&) = delete;
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment();

  // The object of a program id.
  std::expected<Object, Status> create(std::string_view program_id) const;

 private:
  Apartment() = default;
  std::optional<LibraryHandle> library_;
  std::unique_ptr<Api> api_;  // where the objects find it, wherever the apartment moves
};

}  // namespace qm::lighting::automation
