// quillmarsh-bridge: the real back end without a window, serving the page and
// its calls on 127.0.0.1 for browser tests. Built only into test builds.
//
//   quillmarsh-bridge [--port N] [--data-dir DIR]
//
//   QM_TEST_STEAM_ROOT=DIR reads the Steam client files from DIR.
//   QM_TEST_ENDPOINTS={...} points remote services at loopback servers.
//   QM_TEST_FEATURES=lighting opens the named account features.
//
// Prints the page's address with its token on the first line of standard
// output once it serves; ends on SIGINT, SIGTERM or the page's exit call.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "account/account.hpp"
#include "app/handle.hpp"
#include "bridge/bridge_shell.hpp"
#include "bridge/server.hpp"
#include "bridge/test_endpoints.hpp"
#include "bridge/test_features.hpp"
#include "commands/dispatcher.hpp"
#include "core/endpoints.hpp"
#include "core/identity.hpp"
#include "lib/lib.hpp"
#include "shell/page_calls.hpp"
#include "steam_local/install.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

constexpr const char* USAGE = "usage: quillmarsh-bridge [--port N] [--data-dir DIR]";

struct Options {
  std::uint16_t port = 0;
  std::optional<fs::path> data_dir;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      const std::string& v = args[++i];
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
      if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    } else if (args[i] == "--data-dir" && i + 1 < args.size() && !args[i + 1].empty()) {
      o.data_dir = fs::absolute(args[++i]);
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::optional<fs::path> default_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute())
    return fs::path(x) / std::string(APP_IDENTIFIER);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / std::string(APP_IDENTIFIER);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // Signals are taken by one waiting thread; every thread started later inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::vector<std::string> args(argv, argv + argc);
  auto options = parse(args);
  if (!options) {
    std::cerr << USAGE << "\n";
    return 2;
  }
  if (const char* env = std::getenv(bridge::ENDPOINTS_ENV); env && *env) {
    auto e = bridge::endpoints_from_json(env);
    if (!e) {
      std::cerr << bridge::ENDPOINTS_ENV << ": " << e.error() << "\n";
      return 2;
    }
    endpoints::set(std::move(*e));
  }
  if (const char* env = std::getenv(bridge::FEATURES_ENV); env && *env) {
    auto f = bridge::features_from_list(env);
    if (!f) {
      std::cerr << bridge::FEATURES_ENV << ": " << f.error() << "\n";
      return 2;
    }
    account::set_test_features(std::move(*f));
  }
  // A fixture Steam folder in place of the search of the home folder.
  if (const char* root = std::getenv("QM_TEST_STEAM_ROOT"); root && *root && fs::path(root).is_absolute())
    steam_local::set_root_override(fs::path(root));
  auto data_dir = options->data_dir ? options->data_dir : default_data_dir();
  if (!data_dir) {
    std::cerr << "no home folder: set HOME or XDG_DATA_HOME, or pass --data-dir\n";
    return 2;
  }

  // Kept for the life of the process, which ends with _Exit after the exit steps.
  auto* context = new config::Context(lib::build_context_or_exit());
  auto* shell = new bridge::BridgeShell(*data_dir, args);
  auto* app = new AppHandle(*shell);
  auto* calls = new shell::PageCalls(*shell, *context, app, commands::handle_page_call);

  std::promise<int> exit_code;
  auto done = exit_code.get_future();
  auto once = std::make_shared<std::once_flag>();
  auto finish = [once, &exit_code](int code) { std::call_once(*once, [&] { exit_code.set_value(code); }); };
  shell->set_exit_handler(finish);

  if (auto r = lib::setup(*app); !r) {
    std::cerr << r.error() << "\n";
    return 1;
  }
  auto server = bridge::Server::start(*calls, {options->port, *data_dir, context->config.security.asset_scope, {}});
  if (!server) {
    std::cerr << server.error() << "\n";
    return 1;
  }
  bridge::Server* serving = server->get();
  shell->set_event_sink([serving](std::string_view event, const Json& payload) { serving->push_event(event, payload); });

  std::cout << (*server)->page_url() << std::endl;

  // Waits for a stop signal until the run ends another way.
  std::jthread signals([stop_signals, finish](std::stop_token st) {
    const timespec tick{0, 100'000'000};
    while (!st.stop_requested()) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) >= 0) {
        finish(0);
        return;
      }
    }
  });

  const int code = done.get();
  signals.request_stop();
  signals.join();
  shell->set_event_sink({});
  lib::on_run_event(*app, lib::RunEvent::Exit);
  server->reset();
  std::fflush(stdout);
  std::_Exit(code);
}
