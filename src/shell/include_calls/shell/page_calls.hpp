#pragma once
// What the shell does with one call of the page, whatever carried it (the
// desktop window's script messages or the test bridge): a shell facility
// ("plugin:<group>|<command>") is checked against the access tables and then
// carried out on the shell's facilities; every other name goes to the command dispatcher
// unchecked.
#include <functional>
#include <string>
#include <string_view>

#include "app/handle.hpp"
#include "commands/command.hpp"
#include "config/config.hpp"
#include "core/json.hpp"
#include "shell/shell.hpp"

namespace qm::shell {

// Answers the page's call: resolved with a value, or rejected with one.
using Reply = std::function<void(bool ok, Json value)>;

// Where program commands go (the dispatcher's `handle_page_call`).
using CommandSink = std::function<void(commands::Invoke)>;

// A page message as both transports carry it: {"cmd": name, "args": {...}}
// (the desktop window adds "id", its reply number). The reason when malformed,
// nested too deeply or too large.
struct PageMessage {
  std::int64_t id = 0;
  std::string command;
  Json args = Json::object();
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

class PageCalls {
 public:
  PageCalls(Facilities facilities, const config::Context& context, AppHandle* app, CommandSink commands);

  // One call from the window labelled `window`; `local` is false when it did
  // not come from the embedded page. `reply` is called exactly once, maybe
  // later and from another thread.
  void handle(std::string_view window, bool local, std::string command, Json args, Reply reply);

 private:
  void facility(std::string_view group, std::string_view command, const Json& args, std::string_view window,
                const config::Allowed& allowed, Reply reply);

  const Facilities f_;
  const config::Context& context_;
  AppHandle* app_;
  CommandSink commands_;
};

// The update offer as the page receives it.
Json update_json(const UpdateInfo& info);

}  // namespace qm::shell
