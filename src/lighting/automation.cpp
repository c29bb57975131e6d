/*
 * Wraps a C-style automation interface, looked up at run time, in owning types. Apartment loads
 * the library, enters it and creates the first Object; further objects come from calls on that
 * one. An Object releases what it holds through the function table owned by its Apartment, so it
 * must be gone before the Apartment is destroyed.
 */
#include "lighting/automation.hpp"

#include <memory>
#include <string>
#include <type_traits>

namespace qm::lighting::automation {

sdk::Value int32_value(std::int32_t v) { return sdk::Value{sdk::INT32, static_cast<std::uint32_t>(v), nullptr}; }
sdk::Value uint32_value(std::uint32_t v) { return sdk::Value{sdk::UINT32, v, nullptr}; }

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    // The old object is released through the old api_, so this comes before both fields are
    // replaced.
    reset();
    api_ = other.api_;
    object_ = std::exchange(other.object_, nullptr);
  }
  return *this;
}

void Object::reset() {
  // The pointer is cleared before the release, which makes a second reset do nothing.
  if (auto* o = std::exchange(object_, nullptr)) api_->release(o);
}

std::expected<sdk::Value, Status> Object::invoke(const char* name, std::uint32_t how,
                                                 std::span<const sdk::Value> arguments) const {
  if (!object_) return std::unexpected(NOT_AVAILABLE);
  sdk::Value result{sdk::EMPTY, 0, nullptr};
  const Status s = api_->invoke(object_, name, how, arguments.data(), static_cast<std::uint32_t>(arguments.size()),
                                &result);
  // An object answered with a failure is still released.
  if (s != 0) {
    if (result.type == sdk::OBJECT && result.object) api_->release(result.object);
    return std::unexpected(s);
  }
  // An object in the result now belongs to the caller: object() wraps it, while integer, call and
  // put release it.
  return result;
}

std::expected<Object, Status> Object::object(const char* name, std::uint32_t how,
                                             std::span<const sdk::Value> arguments) const {
  auto v = invoke(name, how, arguments);
  if (!v) return std::unexpected(v.error());
  if (v->type != sdk::OBJECT || !v->object) return std::unexpected(WRONG_TYPE);
  return Object(api_, v->object);
}

std::expected<std::uint32_t, Status> Object::integer(const char* name, std::uint32_t how,
                                                     std::span<const sdk::Value> arguments) const {
  auto v = invoke(name, how, arguments);
  if (!v) return std::unexpected(v.error());
  if (v->type == sdk::OBJECT) {
    if (v->object) api_->release(v->object);
    return std::unexpected(WRONG_TYPE);
  }
  if (v->type != sdk::INT32 && v->type != sdk::UINT32) return std::unexpected(WRONG_TYPE);
  // The bits are passed on unchanged, so an INT32 of -1 comes out as 0xFFFFFFFF and callers have
  // to allow for it.
  return v->bits;
}

Status Object::call(const char* name, std::span<const sdk::Value> arguments) const {
  auto v = invoke(name, sdk::CALL, arguments);
  if (!v) return v.error();
  if (v->type == sdk::OBJECT && v->object) api_->release(v->object);
  return 0;
}

Status Object::put(const char* name, sdk::Value value) const {
  auto v = invoke(name, sdk::PUT, std::span(&value, 1));
  if (!v) return v.error();
  if (v->type == sdk::OBJECT && v->object) api_->release(v->object);
  return 0;
}

std::expected<Object, Status> Object::item(std::uint32_t index) const {
  const sdk::Value argument = uint32_value(index);
  auto by_name = object("Item", sdk::CALL | sdk::GET, std::span(&argument, 1));
  // Any failure of the named call, a wrong result type included, leads to a second try with a null
  // name, and the caller then sees the error of that one.
  if (by_name) return by_name;
  return object(nullptr, sdk::CALL | sdk::GET, std::span(&argument, 1));
}

std::expected<Apartment, Status> Apartment::enter() {
  auto opened = open_library(VendorLibrary::Automation);
  if (!opened) return std::unexpected(NOT_AVAILABLE);
  Apartment a;
  a.library_ = *opened;
  // The table lives on the heap so that its address stays the same when the Apartment moves;
  // objects keep a plain pointer to it.
  a.api_ = std::make_unique<Api>();
  Api& api = *a.api_;
  auto find = [&](auto*& f, const char* name) {
    using Fn = std::remove_pointer_t<std::remove_reference_t<decltype(f)>>;
    auto found = lookup_function<Fn>(*opened, name);
    f = found ? *found : nullptr;
    return f != nullptr;
  };
  // The single & runs every lookup even after one has failed, so each pointer is set to a function
  // or to null.
  const bool all = find(api.enter, sdk::ENTER) & find(api.leave, sdk::LEAVE) & find(api.create, sdk::CREATE) &
                   find(api.invoke, sdk::INVOKE) & find(api.release, sdk::RELEASE);
  if (!all) {
    api.leave = nullptr;  // nothing entered
    return std::unexpected(NOT_AVAILABLE);
  }
  if (const Status s = api.enter(); s != 0) {
    // With leave cleared, the destructor of a closes the library without leaving an apartment that
    // was not entered.
    api.leave = nullptr;
    return std::unexpected(s);
  }
  return a;
}

// A moved-from optional would still hold a value, so it is exchanged for nullopt; the old
// Apartment's destructor then returns early and the library is closed once.
Apartment::Apartment(Apartment&& other) noexcept
    : library_(std::exchange(other.library_, std::nullopt)), api_(std::move(other.api_)) {}

Apartment::~Apartment() {
  if (!library_) return;
  // leave is a function inside the library, so it has to run before the library is closed.
  if (api_ && api_->leave) api_->leave();
  close_library(*library_);
}

std::expected<Object, Status> Apartment::create(std::string_view program_id) const {
  if (!api_ || !api_->create) return std::unexpected(NOT_AVAILABLE);
  // A string_view need not end in a zero byte, which c_str() guarantees for the call below.
  const std::string id(program_id);
  sdk::Object* object = nullptr;
  if (const Status s = api_->create(id.c_str(), &object); s != 0) {
    if (object) api_->release(object);
    return std::unexpected(s);
  }
  if (!object) return std::unexpected(WRONG_TYPE);
  return Object(api_.get(), object);
}

}  // namespace qm::lighting::automation
