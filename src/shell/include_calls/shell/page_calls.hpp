#pragma once
// What the shell does with one call of the page, whatever carried it (the
// desktop window's script messages or the test bridge): a shell facility
// ("plugin:<group>|<command>") is checked against the access tables and then
// carried out on the shell's facilities; every other name goes to the command dispatcher
// unchecked.
#include <functional>
#include <optional>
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

// How the page's calls travel, the same in the desktop window (its own page
// scheme) and in the test bridge (HTTP on loopback): the page posts
// {"cmd": name, "args": {...}} to PAGE_CALL_PATH; the answer's body is the
// command's JSON value as it is, read by the page with `Response.json()`.
// Two headers go with it: OUTCOME_HEADER, RESOLVED or REJECTED (the value is
// then the rejection), and EVENTS_HEADER, the number of the last event sent
// to the page before the answer, so that the page hands a call's events to
// their listeners before it settles the call. Events are numbered from 1 in
// the order they are sent.
inline constexpr std::string_view PAGE_CALL_PATH = "/__qm/invoke";
inline constexpr std::string_view OUTCOME_HEADER = "Quillmarsh-Outcome";
inline constexpr std::string_view EVENTS_HEADER = "Quillmarsh-Events";
inline constexpr std::string_view RESOLVED = "resolved";
inline constexpr std::string_view REJECTED = "rejected";
inline constexpr std::string_view ANSWER_TYPE = "application/json";

// A page message: {"cmd": name, "args": {...}}. The reason when malformed,
// nested too deeply or too large.
struct PageMessage {
  std::string command;
  Json args = Json::object();
};
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// Whether a request that reached the window's page scheme was made by the
// application's own page in its main frame: the main frame shows a document
// of `page_origin`; the request names that very document as its referrer (a
// sub-frame names its own: "about:blank", "about:srcdoc" or another
// address); and it carries no Origin header but the page's own (a request
// from another origin, or from a sandboxed frame's opaque one, carries it).
bool from_own_main_frame(std::string_view page_origin, std::string_view main_frame_uri,
                         std::optional<std::string_view> origin, std::optional<std::string_view> referer);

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
