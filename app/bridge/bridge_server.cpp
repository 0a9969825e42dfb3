#include "bridge/bridge_server.hpp"

#include "platform/builtin_commands.hpp"
#include "platform/permissions.hpp"
#include "lib/channels.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>

namespace tessaline::bridge {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr auto kHeartbeat = std::chrono::seconds(15);

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

std::string response(int status, const std::string& content_type, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  r += "Content-Type: " + content_type + "\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) r += k + ": " + v + "\r\n";
  r += "\r\n";
  r += body;
  return r;
}

std::string envelope(const CommandResult& r) {
  if (r) return "{\"ok\":" + *r + "}";
  return "{\"err\":" + encode_json(Json(r.error())) + "}";
}

}  // namespace

struct BridgeServer::Subscriber {
  explicit Subscriber(asio::any_io_executor ex) : wake(ex) { wake.expires_at(asio::steady_timer::time_point::max()); }
  std::deque<std::string> queue;
  asio::steady_timer wake;
};

void BridgeEventSink::emit(std::string_view name, std::string payload_json) {
  asio::post(io_, [this, n = std::string(name), p = std::move(payload_json)] {
    if (server_) server_->publish(n, p);
  });
}

BridgeServer::BridgeServer(asio::io_context& io, App& app, const CommandTable& commands, RecordingPlatform& platform,
                           const platform::AssetSource& assets, std::string token)
    : io_(io),
      app_(app),
      commands_(commands),
      platform_(platform),
      assets_(assets),
      token_(std::move(token)),
      acceptor_(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
}

void BridgeServer::start() { asio::co_spawn(io_, accept_loop(), asio::detached); }

void BridgeServer::publish(const std::string& name, const std::string& payload) {
  std::string frame = "event: " + name + "\ndata: " + payload + "\n\n";
  for (auto& s : subscribers_) {
    s->queue.push_back(frame);
    s->wake.cancel();
  }
}

asio::awaitable<void> BridgeServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      continue;
    }
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

bool BridgeServer::host_allowed(const Request& req) const {
  auto it = req.headers.find("host");
  return it != req.headers.end() && it->second == "127.0.0.1:" + std::to_string(port_);
}

bool BridgeServer::origin_allowed(const Request& req) const {
  auto it = req.headers.find("origin");
  return it == req.headers.end() || it->second == "http://127.0.0.1:" + std::to_string(port_);
}

bool BridgeServer::token_ok(const Request& req) const {
  auto it = req.headers.find("x-bridge-token");
  if (it == req.headers.end() || it->second.size() != token_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token_.size(); ++i) diff |= static_cast<unsigned char>(it->second[i] ^ token_[i]);
  return diff == 0;
}

asio::awaitable<void> BridgeServer::serve(asio::ip::tcp::socket socket) {
  std::string buf;
  asio::error_code ec;
  std::size_t header_end = 0;
  // Request line and headers.
  for (;;) {
    header_end = buf.find("\r\n\r\n");
    if (header_end != std::string::npos) break;
    if (buf.size() > kMaxHeaderBytes) co_return;
    char chunk[8192];
    std::size_t n;
    std::tie(ec, n) = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return;
    buf.append(chunk, n);
  }
  Request req;
  {
    std::string_view head(buf.data(), header_end);
    auto line_end = head.find("\r\n");
    std::string_view first = head.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) co_return;
    req.method = std::string(first.substr(0, sp1));
    req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
    req.path = platform::normalize_request_path(req.target);
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      std::string_view line = head.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
      auto colon = line.find(':');
      if (colon != std::string_view::npos)
        req.headers[lower(std::string(line.substr(0, colon)))] = trim(line.substr(colon + 1));
      if (e == std::string_view::npos) break;
      pos = e + 2;
    }
  }
  std::size_t content_length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    try {
      content_length = std::stoull(it->second);
    } catch (...) {
      co_return;
    }
  }
  auto send = [&](std::string text) -> asio::awaitable<void> {
    co_await asio::async_write(socket, asio::buffer(text), use_tuple);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  };
  if (content_length > kMaxBodyBytes) {
    co_await send(response(413, "text/plain", "too large"));
    co_return;
  }
  req.body = buf.substr(header_end + 4);
  while (req.body.size() < content_length) {
    char chunk[65536];
    std::size_t n;
    std::tie(ec, n) = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return;
    req.body.append(chunk, n);
  }
  req.body.resize(content_length);

  if (!host_allowed(req) || !origin_allowed(req)) {
    co_await send(response(403, "text/plain", "forbidden"));
    co_return;
  }
  bool endpoint = req.path == "/__ipc" || req.path == "/__events" || req.path.starts_with("/__test/") ||
                  req.path.starts_with("/__");
  if (endpoint) {
    if (!token_ok(req)) {
      co_await send(response(403, "text/plain", "forbidden"));
      co_return;
    }
    if (req.path == "/__ipc") {
      if (req.method != "POST") {
        co_await send(response(405, "text/plain", "POST only"));
        co_return;
      }
      std::string body = co_await handle_ipc(req);
      co_await send(response(200, "application/json", body));
      co_return;
    }
    if (req.path == "/__events") {
      co_await stream_events(socket);
      co_return;
    }
    if (req.path.starts_with("/__test/")) {
      int status = 200;
      std::string body = handle_test(req, status);
      co_await send(response(status, "application/json", body));
      co_return;
    }
    co_await send(response(404, "text/plain", "not found"));
    co_return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    co_await send(response(405, "text/plain", "GET only"));
    co_return;
  }
  auto served = assets_.serve(req.path);
  if (!served) {
    co_await send(response(404, "text/plain", "not found"));
    co_return;
  }
  std::vector<std::pair<std::string, std::string>> extra;
  if (served->content_security_policy) extra.emplace_back("Content-Security-Policy", *served->content_security_policy);
  std::string r = response(200, served->content_type, req.method == "HEAD" ? "" : served->body, extra);
  if (req.method == "HEAD") {
    // Keep the real length for HEAD.
    auto p = r.find("Content-Length: ");
    auto e = r.find("\r\n", p);
    r.replace(p, e - p, "Content-Length: " + std::to_string(served->body.size()));
  }
  co_await send(std::move(r));
}

asio::awaitable<std::string> BridgeServer::handle_ipc(const Request& req) {
  auto parsed = Json::parse(req.body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    co_return envelope(fail("IPC message must be {\"cmd\": NAME, \"args\": {...}}"));
  }
  std::string name = parsed["cmd"].get<std::string>();
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();
  // Command names may be logged; arguments never are.
  std::printf("[BRIDGE] command %s\n", name.c_str());
  std::fflush(stdout);
  if (platform::is_builtin_command(name)) {
    co_return envelope(platform::handle_builtin_command(app_, window_, "main", name, Args(name, std::move(args))));
  }
  auto ch = std::make_shared<Channel<std::string>>(io_.get_executor(), 1);
  dispatch_command(app_, commands_, name, Args(name, std::move(args)),
                   [ch](CommandResult r) { ch->try_send(asio::error_code{}, envelope(r)); });
  auto [ec, text] = co_await ch->async_receive(use_tuple);
  if (ec) co_return envelope(fail("command was dropped"));
  co_return text;
}

asio::awaitable<void> BridgeServer::stream_events(asio::ip::tcp::socket& socket) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
  auto [ec0, n0] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
  if (ec0) co_return;
  auto sub = std::make_shared<Subscriber>(io_.get_executor());
  subscribers_.push_back(sub);
  auto last_write = std::chrono::steady_clock::now();
  for (;;) {
    if (sub->queue.empty()) {
      sub->wake.expires_at(last_write + kHeartbeat);
      co_await sub->wake.async_wait(use_tuple);
      if (sub->queue.empty() && std::chrono::steady_clock::now() < last_write + kHeartbeat) continue;
      if (sub->queue.empty()) sub->queue.push_back(": keep-alive\n\n");
    }
    std::string out;
    while (!sub->queue.empty()) {
      out += sub->queue.front();
      sub->queue.pop_front();
    }
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(out), use_tuple);
    if (ec) break;
    last_write = std::chrono::steady_clock::now();
  }
  subscribers_.remove(sub);
}

std::string BridgeServer::handle_test(const Request& req, int& status) {
  if (req.path == "/__test/commands") {
    return encode_json(Json(commands_.names()));
  }
  if (req.path == "/__test/opened") return encode_json(platform_.opened());
  if (req.path == "/__test/dialogs") return encode_json(platform_.dialogs());
  if (req.path == "/__test/window") return encode_json(window_.calls());
  if (req.path == "/__test/dialog" && req.method == "POST") {
    // {"answer": "/some/path"} or {"answer": null} for the next dialog.
    auto j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("answer") ||
        !(j["answer"].is_null() || j["answer"].is_string())) {
      status = 400;
      return encode_json(Json("expected {\"answer\": PATH or null}"));
    }
    platform_.script_dialog(j["answer"].is_null() ? std::nullopt : std::optional<std::string>(j["answer"]));
    return "null";
  }
  if (req.path == "/__test/emit" && req.method == "POST") {
    // Lets page tests check the event road without a back-end subsystem behind it.
    auto j = Json::parse(req.body, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("event") || !j["event"].is_string()) {
      status = 400;
      return encode_json(Json("expected {\"event\": NAME, \"payload\": VALUE}"));
    }
    app_.emit(j["event"].get<std::string>(), encode_json(j.value("payload", Json())));
    return "null";
  }
  status = 404;
  return encode_json(Json("not found"));
}

}  // namespace tessaline::bridge
