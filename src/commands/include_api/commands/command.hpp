#pragma once
// Commands: what the page calls by name with a JSON object of camelCase
// arguments. A command body reads its state and arguments through `Call` and
// answers with a JSON value or a snake_case error code.
//
// Each module lists its commands next to their bodies in a header of its own:
//
//     inline constexpr commands::Command COMMANDS[] = {
//         {"library_get", commands::Run::Async, &library_get},
//     };
//
// and `commands/table.cpp` joins those lists into the one dispatch table.
// A synchronous body runs on the GTK thread and stays cheap; an asynchronous
// body is a plain blocking function that the dispatcher runs on the blocking
// pool of the task runtime.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace qm::commands {

// One-shot answer to a page call: the first resolve or reject wins.
class Responder {
 public:
  using Fn = std::function<void(bool ok, Json value)>;
  Responder() = default;
  explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}
  bool resolve(Json v) { return answer(true, std::move(v)); }
  bool reject(Json v) { return answer(false, std::move(v)); }
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Fn f) : fn(std::move(f)) {}
    Fn fn;
    std::atomic<bool> done{false};
  };
  bool answer(bool ok, Json v) {
    if (!state_ || state_->done.exchange(true)) return false;
    if (state_->fn) state_->fn(ok, std::move(v));
    return true;
  }
  std::shared_ptr<State> state_;
};

// One page call as the shell hands it over.
struct Invoke {
  std::string command;
  Json args = Json::object();
  std::string window = "main";
  AppHandle* app = nullptr;
  Responder responder;
};

// What a body answers: a JSON value, or the rejection (an error code or an
// argument-reader text), sent to the page as a JSON string.
using Outcome = std::expected<Json, std::string>;

// The call as a command body sees it. Readers fail with the rejection text
// that the dispatcher answers unchanged.
class Call {
 public:
  Call(AppHandle& app, std::string_view command, const Json& args) : app_(app), command_(command), args_(args) {}

  AppHandle& app() const { return app_; }
  std::string_view command() const { return command_; }
  const Json& args() const { return args_; }

  // Managed state of type T, taken for the argument `name` ("db", "lighting", ...).
  template <class T>
  std::expected<std::shared_ptr<T>, std::string> state(std::string_view name) const {
    if (auto s = app_.try_state<T>()) return s;
    return std::unexpected(state_not_managed(name));
  }

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  std::expected<std::vector<std::uint32_t>, std::string> u32_list(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, std::string> opt_u32(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view key) const;
  // A required argument of any JSON shape (objects, enums as strings); the body checks it.
  std::expected<Json, std::string> value(std::string_view key) const;
  // An argument that may be absent or null (none), or any JSON value.
  std::expected<std::optional<Json>, std::string> opt_value(std::string_view key) const;

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view error) const;
  std::string state_not_managed(std::string_view name) const;

 private:
  const Json* find(std::string_view key) const;
  AppHandle& app_;
  std::string_view command_;
  const Json& args_;
};

enum class Run { Sync, Async };

using Body = Outcome (*)(Call&);

struct Command {
  std::string_view name;
  Run run;
  Body body;
  // The error-log module tag of the command's failures; an exception that
  // escapes the body is recorded as "internal_error" under it.
  std::string_view module = "commands";
};

// Description of a JSON value's kind for the invalid-arguments text
// (e.g. `string "abc"`, `integer -1`, `floating point 1.5`).
std::string describe_json(const Json& v);

}  // namespace qm::commands

