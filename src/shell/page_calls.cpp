/*
 * Answers calls that arrive as a command name with JSON arguments. Message text is parsed under
 * size bounds into those two parts, and a separate test on URLs tells whether a request comes from
 * the document in the main frame. PageCalls::handle then sends ordinary commands to the command
 * sink, while facility calls must pass the access check before they reach the window, event,
 * opener, dialog, process or updater facility. Replies on either route share one flag, so the
 * first one counts; dialog and updater replies go through callbacks that may run after handle has
 * returned.
 */
#include "shell/page_calls.hpp"

#include <atomic>
#include <memory>

namespace qm::shell {

namespace {

// A missing key and a value of the wrong type both give none, so callers cannot tell them apart: a
// numeric "label" is treated like no label at all.
std::optional<std::string> text_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(std::string(key));
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json result_of(const std::expected<void, ShellError>& r) { return r ? Json(nullptr) : Json(r.error()); }

void answer(const Reply& reply, const std::expected<void, ShellError>& r) {
  if (r)
    reply(true, nullptr);
  else
    reply(false, r.error());
}

// The first reply value says whether the question could be answered, the second is the answer: a
// hidden window gives (true, false), an unknown state gives (false, error text).
void answer(const Reply& reply, const std::expected<bool, ShellError>& r) {
  if (r)
    reply(true, *r);
  else
    reply(false, r.error());
}

}  // namespace

// Members other than "cmd" and "args" are ignored. Missing or null "args" leave the message's
// default, but an array or a string there makes the whole call malformed.
std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
  auto j = parse_json_bounded(text, PAGE_MESSAGE_BOUNDS);
  if (!j) return std::unexpected(std::string(json_fault_text(j.error())));
  const auto malformed = std::unexpected(std::string("malformed call"));
  if (!j->is_object()) return malformed;
  PageMessage m;
  auto cmd = j->find("cmd");
  if (cmd == j->end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return malformed;
  m.command = std::move(cmd->get_ref<std::string&>());
  if (auto args = j->find("args"); args != j->end() && !args->is_null()) {
    if (!args->is_object()) return malformed;
    m.args = std::move(*args);
  }
  return m;
}

// The referer is required while the origin may be absent, though an origin that is present must
// match exactly. A sub-frame showing another document of the same origin fails because its referer
// differs from the main frame's address.
bool from_own_main_frame(std::string_view page_origin, std::string_view main_frame_uri,
                         std::optional<std::string_view> origin, std::optional<std::string_view> referer) {
  // Drops the fragment, so moving to "#section" within the page does not break the comparison; the
  // query stays and must match. Without a '#', find gives npos and the whole address is kept.
  const auto document = [](std::string_view uri) { return uri.substr(0, uri.find('#')); };
  const auto of_page = [&](std::string_view uri) {
    return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
  };
  const std::string_view main = document(main_frame_uri);
  if (!of_page(main)) return false;
  if (origin && *origin != page_origin) return false;
  return referer && document(*referer) == main;
}

// An absent date or body is written as null, so all five keys are present in every answer.
Json update_json(const UpdateInfo& info) {
  Json j = Json::object();
  j["currentVersion"] = info.current_version;
  j["version"] = info.version;
  j["date"] = info.date ? Json(*info.date) : Json(nullptr);
  j["body"] = info.body ? Json(*info.body) : Json(nullptr);
  j["rawJson"] = info.raw_json;
  return j;
}

PageCalls::PageCalls(Facilities facilities, const config::Context& context, AppHandle* app, CommandSink commands)
    : f_(facilities.complete()), context_(context), app_(app), commands_(std::move(commands)) {}

void PageCalls::handle(std::string_view window, bool local, std::string command, Json args, Reply reply) {
  // A reply must be sent once even when a facility throws deep inside a library.
  auto once = std::make_shared<std::atomic<bool>>(false);
  Reply answer_once = [once, reply = std::move(reply)](bool ok, Json value) {
    // Copies of this function share the flag through the shared pointer. exchange returns the old
    // value, so even when two threads answer together only one passes; an empty reply is skipped.
    if (!once->exchange(true) && reply) reply(ok, std::move(value));
  };
  if (!config::is_facility_call(command)) {
    commands::Invoke inv;
    inv.command = std::move(command);
    inv.args = args.is_object() ? std::move(args) : Json::object();
    inv.window = std::string(window);
    inv.app = app_;
    inv.responder = commands::Responder(answer_once);
    if (commands_)
      commands_(std::move(inv));
    else
      answer_once(false, "Command " + inv.command + " not found");
    return;
  }
  // The check comes before any facility is touched or argument examined, and its result carries
  // the scope that open_url needs later.
  auto allowed = config::check(context_.access, command, {window, window, local});
  if (!allowed) {
    answer_once(false, config::message(allowed.error()));
    return;
  }
  // Skips the 7 characters of "plugin:". For "plugin:window|is_visible" the rest is
  // "window|is_visible", giving group "window" and command "is_visible". Without a bar, npos + 1
  // wraps to 0, so group and command are both the whole rest and the call ends as not supported.
  std::string_view rest = std::string_view(command).substr(7);
  const auto bar = rest.find('|');
  // Covers only what is thrown while facility runs; a callback invoked after it has returned is
  // outside this try.
  try {
    facility(rest.substr(0, bar), rest.substr(bar + 1), args, window, *allowed, answer_once);
  } catch (const std::exception& e) {
    answer_once(false, std::string(e.what()));
  }
}

void PageCalls::facility(std::string_view group, std::string_view cmd, const Json& args, std::string_view window,
                         const config::Allowed& allowed, Reply reply) {
  // Built up front for the branches below to share; group and cmd are views into the command
  // string held by handle, so anything kept for later must be copied.
  const std::string unsupported = "plugin:" + std::string(group) + "|" + std::string(cmd) + " not supported";
  if (group == "window") {
    // Without a usable label the call means the window it came from.
    const std::string label = text_arg(args, "label").value_or(std::string(window));
    // A window may act only on itself.
    if (label != window) return reply(false, "window " + label + " not allowed");
    if (cmd == "is_visible") return answer(reply, f_.windows->is_visible(label));
    if (cmd == "is_fullscreen") return answer(reply, f_.windows->is_fullscreen(label));
    if (cmd == "is_minimized") return answer(reply, f_.windows->is_minimized(label));
    if (cmd == "is_focused") return answer(reply, f_.windows->is_focused(label));
    if (cmd == "unminimize") return answer(reply, f_.windows->unminimize_window(label));
    if (cmd == "set_focus") return answer(reply, f_.windows->focus_window(label));
    if (cmd == "set_fullscreen") {
      auto v = args.is_object() ? args.find("value") : args.end();
      // Only a JSON boolean is accepted; 1 or "true" is refused rather than converted.
      if (!args.is_object() || v == args.end() || !v->is_boolean())
        return reply(false, "invalid args `value` for command `set_fullscreen`");
      return answer(reply, f_.windows->set_fullscreen(label, v->get<bool>()));
    }
    return reply(false, unsupported);
  }
  if (group == "app") {
    const auto& id = context_.config.identity;
    if (cmd == "name") return reply(true, id.product_name);
    if (cmd == "version") return reply(true, id.version);
    if (cmd == "identifier") return reply(true, id.identifier);
    return reply(false, unsupported);
  }
  if (group == "event") {
    // The page keeps its own listeners; every event reaches it.
    if (cmd == "listen" || cmd == "unlisten") return reply(true, nullptr);
    if (cmd == "emit" || cmd == "emit_to") {
      auto event = text_arg(args, "event");
      if (!event) return reply(false, "invalid args `event` for command `" + std::string(cmd) + "`");
      // Both commands take this path and read only the event name and payload. The contains test
      // must come first, because indexing a const object by a missing key is undefined; a missing
      // payload is sent as null.
      f_.events->emit(*event, args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr));
      return reply(true, nullptr);
    }
    return reply(false, unsupported);
  }
  if (group == "opener") {
    if (cmd == "open_url") {
      auto url = text_arg(args, "url");
      if (!url) return reply(false, "invalid args `url` for command `open_url`");
      // The scope is tested before the opener sees the address, so a refused URL never reaches the
      // desktop.
      if (!config::url_in_scope(allowed.global_scope, *url)) return reply(false, "url not allowed: " + *url);
      return answer(reply, f_.opener->open_url(*url));
    }
    if (cmd == "reveal_item_in_dir") {
      auto path = text_arg(args, "path");
      if (!path) return reply(false, "invalid args `path` for command `reveal_item_in_dir`");
      return answer(reply, f_.opener->reveal_path(*path));
    }
    return reply(false, unsupported);
  }
  if (group == "dialog" && cmd == "open") {
    OpenDialogOptions options;
    const Json opts = args.is_object() && args.contains("options") ? args["options"] : Json::object();
    if (opts.is_object()) {
      if (auto t = text_arg(opts, "title")) options.title = *t;
      // Filters are read leniently: entries that are not objects and extensions that are not
      // strings are skipped, and a filter without a name gets an empty one. None of these makes
      // the call fail.
      if (auto f = opts.find("filters"); f != opts.end() && f->is_array()) {
        for (const auto& filter : *f) {
          if (!filter.is_object()) continue;
          DialogFilter df;
          df.name = text_arg(filter, "name").value_or("");
          if (auto ex = filter.find("extensions"); ex != filter.end() && ex->is_array())
            for (const auto& e : *ex)
              if (e.is_string()) df.extensions.push_back(e.get<std::string>());
          options.filters.push_back(std::move(df));
        }
      }
    }
    // The callback holds its own copy of reply, since it may outlive this call. A cancelled dialog
    // is a success with null, not an error.
    f_.dialog->open_file_dialog(std::move(options), [reply](DialogResult r) {
      if (!r) return reply(false, r.error());
      if (!*r) return reply(true, nullptr);
      reply(true, (*r)->string());
    });
    return;
  }
  if (group == "process") {
    if (cmd == "restart") {
      // Answered before the restart, because that may end the event loop and the answer could no
      // longer be delivered; exit below keeps the same order.
      reply(true, nullptr);
      f_.process->restart();
      return;
    }
    if (cmd == "exit") {
      int code = 0;
      // A missing code, or one that is not an integer such as "3" or 1.5, leaves the exit code at
      // 0.
      if (args.is_object() && args.contains("code") && args["code"].is_number_integer()) code = args["code"].get<int>();
      reply(true, nullptr);
      f_.process->exit(code);
      return;
    }
    return reply(false, unsupported);
  }
  if (group == "updater") {
    if (cmd == "check") {
      f_.updater->updater_check([reply](UpdateCheckResult r) {
        if (!r) return reply(false, r.error());
        // No newer release is a success with null, which keeps it apart from a failed check.
        if (!*r) return reply(true, nullptr);
        reply(true, update_json(**r));
      });
      return;
    }
    if (cmd == "download_and_install") {
      f_.updater->updater_download_and_install([reply](UpdateInstallResult r) { reply(r.has_value(), result_of(r)); });
      return;
    }
    return reply(false, unsupported);
  }
  // Reached by unknown groups and by dialog commands other than "open".
  reply(false, unsupported);
}

}  // namespace qm::shell
