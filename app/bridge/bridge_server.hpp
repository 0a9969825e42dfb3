// The test bridge: the real dispatcher and managed states served over HTTP on 127.0.0.1 only,
// behind a per-run token and Host/Origin checks. Never installed or shipped.
#pragma once

#include <asio.hpp>
#include <list>
#include <memory>
#include <string>

#include "bridge/bridge_services.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "platform/asset_server.hpp"

namespace tessaline::bridge {

class BridgeServer;

// Hands events to every open event stream, in emission order.
class BridgeEventSink final : public EventSink {
 public:
  explicit BridgeEventSink(asio::io_context& io) : io_(io) {}
  void emit(std::string_view name, std::string payload_json) override;
  void attach(BridgeServer* server);

 private:
  asio::io_context& io_;
  BridgeServer* server_ = nullptr;
};

class BridgeServer {
 public:
  // `io` is the bridge's main loop: the dispatcher and the synchronous commands run on it.
  BridgeServer(asio::io_context& io, App& app, const CommandTable& commands, RecordingPlatform& platform,
               const platform::AssetSource& assets, std::string token);

  unsigned short port() const { return port_; }
  void start();
  void publish(const std::string& name, const std::string& payload);  // main loop only
  // Where the server reports that the page hearing events changed: a stream opened or closed.
  void report_page_changes_to(EventSink* sink) { page_sink_ = sink; }

  struct Request {
    std::string method;
    std::string target;
    std::string path;
    std::map<std::string, std::string> headers;  // lower-case names
    std::vector<std::string> repeated_headers;   // lower-case names that came more than once
    std::size_t content_length = 0;
    // Why the body's length cannot be read from the head in exactly one way; empty when it can.
    std::string framing_error;
    std::string body;  // while the head is checked, only what arrived with it
  };
  struct Subscriber;
  struct Connection;

 private:
  using Socket = asio::ip::tcp::socket;
  // Every route answers on the socket itself: most with one response, the event stream for as
  // long as the page listens.
  using RouteHandler = asio::awaitable<void> (BridgeServer::*)(const Request& req, Socket& socket);
  struct Route;
  static const Route& find_route(const Request& req);

  asio::awaitable<void> accept_loop();
  // Closes the oldest connection still sending its request; false when every one is past it.
  bool make_room();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<void> answer(Request& req, Connection& connection);
  void drop_subscriber(Subscriber& subscriber);
  bool host_allowed(const Request& req) const;
  bool origin_allowed(const Request& req) const;
  bool token_ok(const Request& req) const;

  // The routes.
  asio::awaitable<void> answer_ipc(const Request& req, Socket& socket);
  asio::awaitable<void> refuse_ipc_method(const Request& req, Socket& socket);
  asio::awaitable<void> stream_events(const Request& req, Socket& socket);
  asio::awaitable<void> list_commands(const Request& req, Socket& socket);
  asio::awaitable<void> list_opened(const Request& req, Socket& socket);
  asio::awaitable<void> list_dialogs(const Request& req, Socket& socket);
  asio::awaitable<void> list_window_calls(const Request& req, Socket& socket);
  asio::awaitable<void> script_dialog(const Request& req, Socket& socket);
  asio::awaitable<void> emit_test_event(const Request& req, Socket& socket);
  asio::awaitable<void> drop_test_files(const Request& req, Socket& socket);
  asio::awaitable<void> unknown_test_endpoint(const Request& req, Socket& socket);
  asio::awaitable<void> unknown_endpoint(const Request& req, Socket& socket);
  asio::awaitable<void> serve_asset(const Request& req, Socket& socket);
  asio::awaitable<void> refuse_asset_method(const Request& req, Socket& socket);

  asio::awaitable<std::string> handle_ipc(const Request& req);

  asio::io_context& io_;
  App& app_;
  const CommandTable& commands_;
  RecordingPlatform& platform_;
  RecordingWindow window_;
  const platform::AssetSource& assets_;
  std::string token_;
  asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::size_t max_connections_;
  asio::steady_timer accept_backoff_;
  std::list<std::shared_ptr<Connection>> connections_;  // oldest first
  std::list<std::shared_ptr<Subscriber>> subscribers_;
  EventSink* page_sink_ = nullptr;
};

}  // namespace tessaline::bridge
