/*
 * Runs one page command from the command line and prints its answer as JSON. run_invoke() parses
 * the arguments and calls invoke(), which opens the database, builds a windowless shell and an
 * AppHandle, sends the command through the same dispatcher as page calls, and blocks until the
 * responder delivers the answer. Events raised meanwhile go to the error stream, so the output
 * stream carries only the answer.
 */
#include "cli/cli.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>

#include "shell/headless_shell.hpp"
#include "commands/dispatcher.hpp"
#include "core/identity.hpp"
#include "db/db.hpp"
#include "error_log/error_log.hpp"
#include "error_report/error_report.hpp"

namespace qm::cli {

namespace fs = std::filesystem;

// The objects of one run. They stay alive until the process ends (kept
// reachable through this global): an error-log upload started on the
// runtime's blocking pool may still reach them while it exits.
struct Session {
  std::unique_ptr<shell::HeadlessShell> shell;
  std::unique_ptr<AppHandle> app;
  // Keeps event lines whole when several threads raise events.
  std::mutex events_m;
};
Session* g_session = nullptr;

namespace {

constexpr const char* NO_WINDOW = "no window in a command-line run";

constexpr std::string_view USAGE = "usage: quillmarsh --invoke <command> ['<json arguments>'] [--data-dir <folder>]";


std::expected<fs::path, std::string> resolve_dir(const Options& o) {
  if (o.data_dir) return fs::absolute(*o.data_dir);
  return default_data_dir();
}

// Opens the database in `dir` (created with its parents) with the full schema.
std::expected<db::Connection, std::string> open_database(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), ec.message()));
  auto conn = db::open(dir);
  if (!conn) return std::unexpected(fmt::format("cannot open {}: {}", (dir / "quillmarsh.db").string(), conn.error().text()));
  return std::move(*conn);
}

}  // namespace

// Looks at every word after the program name, wherever it stands; parse() then decides whether the
// line is valid.
bool wants_invoke(std::span<const std::string> argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (argv[i] == "--invoke") return true;
  return false;
}

std::expected<Options, std::string> parse(std::span<const std::string> argv) {
  Options o;
  bool have_command = false, have_args = false;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "--invoke") {
      if (have_command || i + 1 >= argv.size()) return std::unexpected(std::string(USAGE));
      // The next word is taken as the command whatever it looks like, even if it starts with "--".
      o.command = argv[++i];
      have_command = true;
    } else if (a == "--data-dir") {
      if (o.data_dir || i + 1 >= argv.size() || argv[i + 1].empty()) return std::unexpected(std::string(USAGE));
      o.data_dir = fs::path(argv[++i]);
    } else if (have_command && !have_args) {
      // The first free word after the command is the JSON, and options may stand between them:
      // "--invoke x --data-dir d {}" is valid, but "{}" before "--invoke" is an unexpected
      // argument.
      auto j = parse_json_bounded(a);
      if (!j && j.error() == JsonFault::malformed)
        return std::unexpected(fmt::format("the arguments are not JSON: {}", a));
      if (!j) return std::unexpected(fmt::format("the arguments are refused: {}", json_fault_text(j.error())));
      o.args = std::move(*j);
      have_args = true;
    } else {
      return std::unexpected(fmt::format("unexpected argument {}\n{}", a, USAGE));
    }
  }
  if (!have_command) return std::unexpected(std::string(USAGE));
  return o;
}

std::expected<fs::path, std::string> default_data_dir() {
  fs::path base;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried next.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = fs::path(h) / ".local" / "share";
  } else {
    return std::unexpected(std::string("no home folder: set HOME or XDG_DATA_HOME, or pass --data-dir"));
  }
  return base / std::string(APP_IDENTIFIER);
}

std::expected<Answer, std::string> invoke(Options options, std::span<const std::string> argv,
                                          std::ostream& events) {
  auto dir = resolve_dir(options);
  if (!dir) return std::unexpected(dir.error());
  // Opened before the session is made, so a failure here returns with no global state set.
  auto conn = open_database(*dir);
  if (!conn) return std::unexpected(conn.error());
  auto db = std::make_shared<db::Db>(std::move(*conn));

  auto* session = new Session{};
  // No window, tray, dialog or updater; the desktop's opener and start at
  // login; events written to the error stream.
  shell::HeadlessShell::Options no_window;
  no_window.missing = no_window.no_dialog = no_window.no_updater = NO_WINDOW;
  session->shell = std::make_unique<shell::HeadlessShell>(
      *dir, std::vector<std::string>(argv.begin(), argv.end()), std::move(no_window));
  // The sink keeps a reference to the caller's stream, and the session is never freed, so the
  // stream must outlive any event that may still be raised after this call returns.
  session->shell->events.set_sink([&events, &m = session->events_m](std::string_view event, const Json& payload) {
    std::lock_guard l(m);
    events << "event " << event << " " << dump_json(payload) << "\n";
    events.flush();
  });
  session->app = std::make_unique<AppHandle>(session->shell->facilities());
  g_session = session;
  AppHandle& app = *session->app;

  // As at start-up: the error log runs only when the identity and the logs
  // folder can be had.
  if (auto identity = db::ensure_client_identity(*db)) {
    std::error_code ec;
    fs::create_directories(*dir / "logs", ec);
    if (!ec) error_log::init(*dir / "logs", identity->client_id, error_report::uploader(app));
  }
  app.manage(db);

  // Shared with the responder, which may answer from another thread. It must answer once: a second
  // set_value() would throw.
  auto answered = std::make_shared<std::promise<Answer>>();
  auto answer = answered->get_future();
  commands::Invoke inv{std::move(options.command), std::move(options.args), std::string(shell::MAIN_WINDOW), &app,
                       commands::Responder([answered](bool ok, Json v) { answered->set_value({ok, std::move(v)}); })};
  commands::handle_page_call(std::move(inv));
  // Waits without a time limit, so a command that does not answer keeps the process here.
  return answer.get();
}

int run_invoke(std::span<const std::string> argv, std::ostream& out, std::ostream& err) {
  auto options = parse(argv);
  if (!options) {
    err << options.error() << "\n";
    return EXIT_USAGE;
  }
  auto answer = invoke(std::move(*options), argv, err);
  if (!answer) {
    err << answer.error() << "\n";
    return EXIT_REJECTED;
  }
  // A rejected command still prints its value here; only the exit code tells it from a success. A
  // run that could not start prints its reason to the error stream instead.
  out << dump_json(answer->value) << "\n";
  out.flush();
  return answer->ok ? EXIT_ANSWERED : EXIT_REJECTED;
}

}  // namespace qm::cli
