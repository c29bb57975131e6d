#pragma once
// The test bridge's server: the embedded page and the page's calls on
// 127.0.0.1, for driving the real page in a browser.
//
//   GET  /<asset>                 the embedded page (with its content security policy)
//   GET  /__qm/asset/<path>       a file of the asset scope (the "backgrounds" folder)
//   POST /__qm/invoke             {cmd, args} -> the answer as the desktop window gives it (see
//                                 shell::PAGE_CALL_PATH); needs "Authorization: Bearer <token>"
//   GET  /__qm/events?token=<t>   WebSocket; first {"seq": n}, the number of the last event sent
//                                 before it, then each event as {seq, event, payload}
//
// Every call goes through the same `PageCalls` as the desktop window, as a
// call of the main window's local page. Requests must name the server
// itself in Host (no other name can reach it through DNS), and a browser's
// Origin, when sent, must be the server's own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "shell/page_calls.hpp"

namespace qm::bridge {

struct ServerOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::filesystem::path data_dir;
  std::vector<std::string> asset_scope;
  std::string token;  // empty: a new random one
};

// 64 hexadecimal digits from the system's random generator.
std::string new_token();

class Server {
 public:
  // Binds 127.0.0.1 and serves on threads of its own; `calls` must outlive the server.
  static std::expected<std::unique_ptr<Server>, std::string> start(shell::PageCalls& calls, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // The address to open in a browser: the page with the token ("/?qm_token=...").
  std::string page_url() const;

  // Numbers the event and sends {seq, event, payload} to every connected event socket.
  void push_event(std::string_view event, const Json& payload);
  // Event sockets open now.
  std::size_t event_clients() const;

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::bridge
