#include "bridge/bridge_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <deque>
#include <expected>
#include <optional>

#include "lib/channels.hpp"
#include "lib/json_depth.hpp"
#include "lib/json_value.hpp"
#include "platform/builtin_commands.hpp"
#include "platform/file_drop.hpp"
#include "platform/http_client.hpp"
#include "platform/ipc_message.hpp"
#include "platform/permissions.hpp"

namespace tessaline::bridge {

namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The largest command arguments the page sends are imported texts and file contents; 16 MiB is
// far above them and keeps one request from holding much memory.
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;
// A request (head and body) not complete by then is dropped: half-sent requests must not hold
// descriptors.
constexpr auto kRequestTimeLimit = std::chrono::seconds(10);
// Open connections: at most a quarter of the descriptors, the rest staying free for the profile,
// sessions and tunnels, and never more than this.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMinConnections = 8;
// After a failed accept (out of descriptors, say) the next try waits this long instead of
// spinning on the same failure.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// What one event stream may hold back (waiting, and in the write under way) before it counts as
// fallen behind and is closed; the page reconnects on its own. Terminal output waits for the page's
// acknowledgements, a few megabytes a terminal, so a stream holds that much per flooding terminal
// and the rest of the events; a stream that stopped reading still costs a bounded amount. Every
// stream holds the same frames, shared, so streams that all fall behind together cost that amount
// once, not once each.
constexpr std::size_t kMaxHeldEventBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxQueuedEvents = 4096;
constexpr auto kHeartbeat = std::chrono::seconds(15);
// The headers the checks read: each may come once.
constexpr std::string_view kCheckedHeaders[] = {"host", "origin", "x-bridge-token"};
constexpr const char* kEventNameLineBreak = "event name must not hold a line break";
constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain";

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

std::string response_head(int status, const std::string& content_type, std::size_t body_size,
                          const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string r =
      "HTTP/1.1 " + std::to_string(status) + " " + std::string(platform::http_reason_phrase(status)) + "\r\n";
  r += "Content-Type: " + content_type + "\r\n";
  r += "Content-Length: " + std::to_string(body_size) + "\r\n";
  r += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  for (const auto& [k, v] : extra) r += k + ": " + v + "\r\n";
  r += "\r\n";
  return r;
}

std::string response(int status, const std::string& content_type, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  return response_head(status, content_type, body.size(), extra) + body;
}

// Writes the whole response, then ends our side of the connection.
asio::awaitable<void> send_response(asio::ip::tcp::socket& socket, std::string text) {
  co_await asio::async_write(socket, asio::buffer(text), use_tuple);
  asio::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

// The same for a body sent from its own buffer: a command's answer can be tens of megabytes, and
// joining it to the head would hold it twice.
asio::awaitable<void> send_response(asio::ip::tcp::socket& socket, int status, const std::string& content_type,
                                    std::string body) {
  const std::string head = response_head(status, content_type, body.size());
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  co_await asio::async_write(socket, parts, use_tuple);
  asio::error_code ec;
  socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

std::size_t connection_cap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 4, kMinConnections, kMaxConnections);
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The first line break of `text` ('\r' or '\n'), or npos: two fast scans, the second only up to
// the first '\n'. find_first_of looks each byte up in the set, a library call per byte of what
// is mostly a large one-line event.
std::size_t first_line_break(std::string_view text) {
  const auto lf = text.find('\n');
  const auto cr = text.substr(0, lf).find('\r');
  return cr == std::string_view::npos ? lf : cr;
}

// One event-stream frame. A line break in the data would end the frame early, so every line of
// it gets its own "data:" field (readers join them back with "\n"); JSON payloads have none.
std::string event_frame(std::string_view name, std::string_view payload) {
  std::string frame;
  // Sized for the usual payload of one line (terminal output, JSON): one allocation, one copy.
  frame.reserve(name.size() + payload.size() + 16);
  frame += "event: ";
  frame += name;
  frame += '\n';
  for (;;) {
    auto end = first_line_break(payload);
    frame += "data: ";
    frame += payload.substr(0, end);
    frame += '\n';
    if (end == std::string_view::npos) break;
    end += payload.substr(end, 2) == "\r\n" ? 2 : 1;
    payload.remove_prefix(end);
  }
  frame += '\n';
  return frame;
}

// A length of only decimal digits that fits; a sign, blanks or trailing text are not read past,
// so no other reader of the head can take the same text for another length.
std::optional<std::size_t> parse_content_length(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A body whose length two readers of the same head could see differently is refused: a second
// length, a length that is not a plain number, or a transfer encoding (the bridge reads none).
std::string body_framing_error(const BridgeServer::Request& req) {
  if (std::ranges::find(req.repeated_headers, "content-length") != req.repeated_headers.end()) return "repeated header";
  if (req.headers.contains("transfer-encoding")) return "transfer encoding not accepted";
  if (auto it = req.headers.find("content-length"); it != req.headers.end() && !parse_content_length(it->second))
    return "bad content length";
  return {};
}

// Reads the request line and the headers of one request; what came with them of the body is kept
// in `body`. Nothing is answered when this fails (closed, cut short or not HTTP).
asio::awaitable<std::optional<BridgeServer::Request>> read_head(asio::ip::tcp::socket& socket) {
  std::string buf;
  asio::error_code ec;
  std::size_t header_end = 0;
  for (;;) {
    header_end = buf.find("\r\n\r\n");
    if (header_end != std::string::npos) break;
    if (buf.size() > kMaxHeaderBytes) co_return std::nullopt;
    char chunk[8192];
    std::size_t n;
    std::tie(ec, n) = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return std::nullopt;
    buf.append(chunk, n);
  }
  BridgeServer::Request req;
  std::string_view head(buf.data(), header_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) co_return std::nullopt;
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  req.path = platform::normalize_request_path(req.target);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lower(std::string(line.substr(0, colon)));
      if (req.headers.contains(name)) req.repeated_headers.push_back(name);
      req.headers[std::move(name)] = trim(line.substr(colon + 1));
    }
    if (e == std::string_view::npos) break;
    pos = e + 2;
  }
  req.framing_error = body_framing_error(req);
  if (auto it = req.headers.find("content-length"); it != req.headers.end() && req.framing_error.empty())
    req.content_length = parse_content_length(it->second).value_or(0);
  req.body = buf.substr(header_end + 4);
  co_return req;
}

// Reads the rest of the body announced by the head; false when the peer leaves first.
asio::awaitable<bool> read_body(asio::ip::tcp::socket& socket, BridgeServer::Request& req) {
  while (req.body.size() < req.content_length) {
    char chunk[65536];
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), use_tuple);
    if (ec) co_return false;
    req.body.append(chunk, n);
  }
  req.body.resize(req.content_length);
  co_return true;
}

}  // namespace

// One event frame, shared by every stream that has it waiting or on its way.
using SharedFrame = std::shared_ptr<const std::string>;

struct BridgeServer::Subscriber {
  Subscriber(asio::any_io_executor ex, Socket& s) : wake(ex), socket(s) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
  std::deque<SharedFrame> queue;
  std::size_t held_bytes = 0;  // the frames waiting and those of the write under way
  bool dropped = false;        // fell behind, or the page went: its stream is being closed
  bool ended = false;          // the stream's handler has returned; `socket` may be gone
  asio::steady_timer wake;
  Socket& socket;
};

struct BridgeServer::Connection {
  explicit Connection(Socket s) : socket(std::move(s)), request_deadline(socket.get_executor()) {}
  Socket socket;
  asio::steady_timer request_deadline;
  bool reading_request = true;
};

// One row of the route table; the first row that fits the request answers it.
struct BridgeServer::Route {
  std::string_view path;
  bool prefix;              // `path` begins the request path rather than being all of it
  std::string_view method;  // empty: any method
  bool needs_token;         // every endpoint under "/__" needs the per-run token; the page does not
  RouteHandler handler;

  bool fits(const Request& req) const {
    bool path_fits = prefix ? req.path.starts_with(path) : req.path == path;
    return path_fits && (method.empty() || method == req.method);
  }
};

const BridgeServer::Route& BridgeServer::find_route(const Request& req) {
  static const Route kRoutes[] = {
      {"/__ipc", false, "POST", true, &BridgeServer::answer_ipc},
      {"/__ipc", false, "", true, &BridgeServer::refuse_ipc_method},
      {"/__events", false, "", true, &BridgeServer::stream_events},
      {"/__test/commands", false, "", true, &BridgeServer::list_commands},
      {"/__test/opened", false, "", true, &BridgeServer::list_opened},
      {"/__test/dialogs", false, "", true, &BridgeServer::list_dialogs},
      {"/__test/window", false, "", true, &BridgeServer::list_window_calls},
      {"/__test/dialog", false, "POST", true, &BridgeServer::script_dialog},
      {"/__test/emit", false, "POST", true, &BridgeServer::emit_test_event},
      {"/__test/drop", false, "POST", true, &BridgeServer::drop_test_files},
      {"/__test/", true, "", true, &BridgeServer::unknown_test_endpoint},
      {"/__", true, "", true, &BridgeServer::unknown_endpoint},
      // Request paths always begin with "/", so these rows take whatever is left.
      {"/", true, "GET", false, &BridgeServer::serve_asset},
      {"/", true, "HEAD", false, &BridgeServer::serve_asset},
      {"/", true, "", false, &BridgeServer::refuse_asset_method},
  };
  for (const auto& route : kRoutes) {
    if (route.fits(req)) return route;
  }
  return kRoutes[std::size(kRoutes) - 1];
}

void BridgeEventSink::attach(BridgeServer* server) {
  server_ = server;
  if (server) server->report_page_changes_to(this);
}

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
      acceptor_(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      max_connections_(connection_cap()),
      accept_backoff_(io) {
  port_ = acceptor_.local_endpoint().port();
}

void BridgeServer::start() { asio::co_spawn(io_, accept_loop(), asio::detached); }

void BridgeServer::publish(const std::string& name, const std::string& payload) {
  // A line break in the name would start frames of the sender's choosing.
  if (has_line_break(name)) {
    std::printf("[BRIDGE] dropped an event whose name holds a line break\n");
    std::fflush(stdout);
    return;
  }
  auto frame = std::make_shared<const std::string>(event_frame(name, payload));
  for (auto it = subscribers_.begin(); it != subscribers_.end();) {
    Subscriber& s = **it;
    // A stream that holds nothing takes any frame, however large.
    const bool behind =
        s.held_bytes > 0 && (s.queue.size() >= kMaxQueuedEvents || s.held_bytes + frame->size() > kMaxHeldEventBytes);
    if (behind) {
      drop_subscriber(s);
      it = subscribers_.erase(it);
      continue;
    }
    s.held_bytes += frame->size();
    s.queue.push_back(frame);
    s.wake.cancel();
    ++it;
  }
}

void BridgeServer::drop_subscriber(Subscriber& s) {
  std::printf("[BRIDGE] closed an event stream that fell behind\n");
  std::fflush(stdout);
  s.dropped = true;
  s.queue.clear();
  // Ends a write that waits on the reader as well as a wait for the next event.
  asio::error_code ignored;
  s.socket.close(ignored);
  s.wake.cancel();
}

bool BridgeServer::make_room() {
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    Connection& c = **it;
    if (!c.reading_request) continue;
    c.reading_request = false;
    asio::error_code ignored;
    c.socket.close(ignored);  // its serve() ends on the failed read
    connections_.erase(it);
    return true;
  }
  return false;
}

asio::awaitable<void> BridgeServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Most likely out of descriptors: free one held by a half-sent request, and wait before the
      // next try, which would otherwise fail again at once.
      make_room();
      accept_backoff_.expires_after(kAcceptBackoff);
      co_await accept_backoff_.async_wait(use_tuple);
      continue;
    }
    // At the cap a newcomer takes the place of the oldest request still arriving; when every
    // connection is past that (commands at work, event streams), the newcomer is refused.
    if (connections_.size() >= max_connections_ && !make_room()) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    connections_.push_back(connection);
    asio::co_spawn(io_, serve(std::move(connection)), asio::detached);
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

asio::awaitable<void> BridgeServer::serve(std::shared_ptr<Connection> connection) {
  // The connection leaves the table however this ends (it may have been closed to make room).
  struct Forget {
    std::list<std::shared_ptr<Connection>>& table;
    std::shared_ptr<Connection> connection;
    ~Forget() { table.remove(connection); }
  } forget{connections_, connection};
  std::weak_ptr<Connection> weak = connection;
  auto on_deadline = [weak](const asio::error_code& ec) {
    auto c = weak.lock();
    if (ec || !c || !c->reading_request) return;
    asio::error_code ignored;
    c->socket.close(ignored);
  };
  connection->request_deadline.expires_after(kRequestTimeLimit);
  connection->request_deadline.async_wait(on_deadline);
  auto req = co_await read_head(connection->socket);
  if (req) co_await answer(*req, *connection);
}

// Host, origin and token are checked on the head alone: a body is read only for a caller that
// passed them, and only up to the limit.
asio::awaitable<void> BridgeServer::answer(Request& req, Connection& connection) {
  Socket& socket = connection.socket;
  // A check that reads one of several copies could pass a request that another reader of the
  // head (a proxy, the page's own stack) takes for a different one.
  auto checked = [](const std::string& name) {
    return std::ranges::find(kCheckedHeaders, std::string_view(name)) != std::end(kCheckedHeaders);
  };
  if (std::ranges::any_of(req.repeated_headers, checked)) {
    co_await send_response(socket, response(400, kText, "repeated header"));
    co_return;
  }
  if (!req.framing_error.empty()) {
    co_await send_response(socket, response(400, kText, req.framing_error));
    co_return;
  }
  if (!host_allowed(req) || !origin_allowed(req)) {
    co_await send_response(socket, response(403, kText, "forbidden"));
    co_return;
  }
  const Route& route = find_route(req);
  if (route.needs_token && !token_ok(req)) {
    co_await send_response(socket, response(403, kText, "forbidden"));
    co_return;
  }
  if (req.content_length > kMaxBodyBytes) {
    co_await send_response(socket, response(413, kText, "too large"));
    co_return;
  }
  if (!co_await read_body(socket, req)) co_return;
  connection.reading_request = false;
  connection.request_deadline.cancel();
  co_await (this->*route.handler)(req, socket);
}

// ---- routes -------------------------------------------------------------------------------

asio::awaitable<void> BridgeServer::answer_ipc(const Request& req, Socket& socket) {
  std::string body = co_await handle_ipc(req);
  co_await send_response(socket, 200, kJson, std::move(body));
}

asio::awaitable<void> BridgeServer::refuse_ipc_method(const Request&, Socket& socket) {
  co_await send_response(socket, response(405, kText, "POST only"));
}

asio::awaitable<void> BridgeServer::stream_events(const Request&, Socket& socket) {
  std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n"
      "X-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
  auto [ec0, n0] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
  if (ec0) co_return;
  static const SharedFrame kKeepAlive = std::make_shared<const std::string>(": keep-alive\n\n");
  auto sub = std::make_shared<Subscriber>(io_.get_executor(), socket);
  subscribers_.push_back(sub);
  if (page_sink_) page_sink_->tell_page_changed(true);
  // The page sends nothing more on its stream: its side ending (a reload, a closed tab) shows as
  // the socket turning readable, and the stream ends then rather than at its next write, so that
  // what waited for that page is let go at once.
  socket.async_wait(Socket::wait_read, [sub](asio::error_code ec) {
    if (ec || sub->ended || sub->dropped) return;
    sub->dropped = true;
    asio::error_code ignored;
    sub->socket.cancel(ignored);
    sub->wake.cancel();
  });
  auto last_write = std::chrono::steady_clock::now();
  std::vector<SharedFrame> sending;
  std::vector<asio::const_buffer> buffers;
  while (!sub->dropped) {
    if (sub->queue.empty()) {
      sub->wake.expires_at(last_write + kHeartbeat);
      co_await sub->wake.async_wait(use_tuple);
      if (sub->dropped) break;
      if (sub->queue.empty() && std::chrono::steady_clock::now() < last_write + kHeartbeat) continue;
      if (sub->queue.empty()) sub->queue.push_back(kKeepAlive);
    }
    // The frames go out as they are, shared with the other streams: no copy per stream. They
    // count as held back until the write is done.
    std::size_t bytes = 0;
    sending.assign(std::make_move_iterator(sub->queue.begin()), std::make_move_iterator(sub->queue.end()));
    sub->queue.clear();
    buffers.clear();
    for (const auto& f : sending) {
      buffers.emplace_back(asio::buffer(*f));
      if (f != kKeepAlive) bytes += f->size();
    }
    auto [ec, n] = co_await asio::async_write(socket, buffers, use_tuple);
    sending.clear();
    sub->held_bytes -= std::min(bytes, sub->held_bytes);
    if (ec) break;
    last_write = std::chrono::steady_clock::now();
  }
  sub->ended = true;
  asio::error_code ignored;
  socket.cancel(ignored);
  subscribers_.remove(sub);
  if (page_sink_) page_sink_->tell_page_changed(!subscribers_.empty());
}

asio::awaitable<void> BridgeServer::list_commands(const Request&, Socket& socket) {
  co_await send_response(socket, response(200, kJson, encode_json(Json(commands_.names()))));
}

asio::awaitable<void> BridgeServer::list_opened(const Request&, Socket& socket) {
  co_await send_response(socket, response(200, kJson, encode_json(platform_.opened())));
}

asio::awaitable<void> BridgeServer::list_dialogs(const Request&, Socket& socket) {
  co_await send_response(socket, response(200, kJson, encode_json(platform_.dialogs())));
}

asio::awaitable<void> BridgeServer::list_window_calls(const Request&, Socket& socket) {
  co_await send_response(socket, response(200, kJson, encode_json(window_.calls())));
}

asio::awaitable<void> BridgeServer::script_dialog(const Request& req, Socket& socket) {
  // {"answer": "/some/path"} or {"answer": null} for the next dialog.
  if (auto deep = json_text_depth_error(req.body); !deep.empty()) {
    co_await send_response(socket, response(400, kJson, encode_json(Json(deep))));
    co_return;
  }
  auto j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("answer") ||
      !(j["answer"].is_null() || j["answer"].is_string())) {
    co_await send_response(socket, response(400, kJson, encode_json(Json("expected {\"answer\": PATH or null}"))));
    co_return;
  }
  platform_.script_dialog(j["answer"].is_null() ? std::nullopt : std::optional<std::string>(j["answer"]));
  co_await send_response(socket, response(200, kJson, "null"));
}

asio::awaitable<void> BridgeServer::emit_test_event(const Request& req, Socket& socket) {
  // Lets page tests check the event road without a back-end subsystem behind it.
  if (auto deep = json_text_depth_error(req.body); !deep.empty()) {
    co_await send_response(socket, response(400, kJson, encode_json(Json(deep))));
    co_return;
  }
  auto j = Json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("event") || !j["event"].is_string()) {
    co_await send_response(socket,
                           response(400, kJson, encode_json(Json("expected {\"event\": NAME, \"payload\": VALUE}"))));
    co_return;
  }
  const std::string name = j["event"].get<std::string>();
  if (has_line_break(name)) {
    co_await send_response(socket, response(400, kJson, encode_json(Json(kEventNameLineBreak))));
    co_return;
  }
  app_.emit(name, encode_json(j.value("payload", Json())));
  co_await send_response(socket, response(200, kJson, "null"));
}

asio::awaitable<void> BridgeServer::drop_test_files(const Request& req, Socket& socket) {
  // Stands in for files dragged from the desktop and released over the window at (x, y): the same
  // event, with the same payload, as the window's shell raises.
  if (auto deep = json_text_depth_error(req.body); !deep.empty()) {
    co_await send_response(socket, response(400, kJson, encode_json(Json(deep))));
    co_return;
  }
  auto j = Json::parse(req.body, nullptr, false);
  auto paths =
      j.is_object() ? read_as<std::vector<std::string>>(j.value("paths", Json())) : Result<std::vector<std::string>>();
  const bool placed = j.is_object() && j.contains("x") && j["x"].is_number() && j.contains("y") && j["y"].is_number();
  if (j.is_discarded() || !paths || !placed) {
    co_await send_response(
        socket, response(400, kJson, encode_json(Json("expected {\"paths\": [PATH...], \"x\": N, \"y\": N}"))));
    co_return;
  }
  platform::FileDropTracker drag;
  const platform::DropPosition at{j["x"].get<double>(), j["y"].get<double>()};
  drag.motion(at);
  drag.leave();
  drag.drop(at);
  if (auto payload = drag.files_received(*paths)) app_.emit(platform::kFileDropEvent, std::move(*payload));
  co_await send_response(socket, response(200, kJson, "null"));
}

asio::awaitable<void> BridgeServer::unknown_test_endpoint(const Request&, Socket& socket) {
  co_await send_response(socket, response(404, kJson, encode_json(Json("not found"))));
}

asio::awaitable<void> BridgeServer::unknown_endpoint(const Request&, Socket& socket) {
  co_await send_response(socket, response(404, kText, "not found"));
}

asio::awaitable<void> BridgeServer::serve_asset(const Request& req, Socket& socket) {
  auto served = assets_.serve(req.path);
  if (!served) {
    co_await send_response(socket, response(404, kText, "not found"));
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
  co_await send_response(socket, std::move(r));
}

asio::awaitable<void> BridgeServer::refuse_asset_method(const Request&, Socket& socket) {
  co_await send_response(socket, response(405, kText, "GET only"));
}

asio::awaitable<std::string> BridgeServer::handle_ipc(const Request& req) {
  auto message = platform::parse_ipc_message(req.body);
  if (!message) co_return platform::ipc_answer(fail(message.error()));
  const std::string& name = message->command;
  // Command names may be logged; arguments never are.
  std::printf("[BRIDGE] command %s\n", name.c_str());
  std::fflush(stdout);
  if (platform::is_builtin_command(name)) {
    co_return platform::ipc_answer(
        platform::handle_builtin_command(app_, window_, "main", name, Args(name, std::move(message->args))));
  }
  auto ch = std::make_shared<Channel<std::string>>(io_.get_executor(), 1);
  dispatch_command(app_, commands_, name, Args(name, std::move(message->args)),
                   [ch](CommandResult r) { ch->try_send(asio::error_code{}, platform::ipc_answer(std::move(r))); });
  auto [ec, text] = co_await ch->async_receive(use_tuple);
  if (ec) co_return platform::ipc_answer(fail("command was dropped"));
  co_return text;
}

}  // namespace tessaline::bridge
