// A small HTTPS client over libcurl, shared by the cloud account and the update check.
//
// Every client runs its transfers on one thread of its own through libcurl's multi interface:
// any number of requests may be in flight at once and none of them holds a thread of the
// runtime or of the blocking pool while it waits on the network, so a stalled service never
// delays local work. `send` is an awaitable that resumes the caller on its own executor. The
// client's connections are kept and reused across requests.
//
// A request is sent at most once: libcurl would send it again on a fresh connection when a
// reused one closes before any reply, and a POST must never reach the service twice.
//
// Every reply body has a ceiling (the request's `max_body_bytes`): a body that would pass it is
// not read further and counts as unreadable, so an endless reply cannot grow the program.
//
// Redirects are followed only within the request's own origin (same scheme, host and port): the
// callers put session tokens in their headers, and a redirect to another site or to plain HTTP
// must never carry them there. Failure texts name the request address without its query, which
// may hold a one-time token.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/runtime.hpp"

namespace tessaline::platform {

struct HttpClientSettings {
  std::string user_agent;
  // From the start of connecting until the reply body has been read, redirects included.
  std::chrono::milliseconds total_timeout{60'000};
  // Name resolution, TCP connection and TLS handshake together; none: only the total time-out.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // A certificate authority trusted besides the system's roots (a local test service).
  std::string extra_ca_file;
  // Plain HTTP to 127.0.0.1, for local stand-ins of outside services; HTTPS only otherwise.
  bool allow_loopback_http = false;
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // POST only; none sends an empty body without a content type
  // The most reply body this request reads; a longer body ends the transfer as unreadable.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  static constexpr std::size_t kDefaultMaxBodyBytes = 4u * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the status and headers arrived but the body could not be read whole (cut off,
  // time-out); `body` is then empty.
  std::optional<std::string> body_error;
};

class TransferEngine;

// The name of every client's transfer thread, as the system lists the process's threads.
inline constexpr const char* kHttpTransferThreadName = "http-transfers";

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientSettings settings);
  // Ends the transfer thread; requests still in flight end with an error.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the reply. An error is a failure before the reply's status and
  // headers arrived: "error sending request for url (…): …" and the like.
  asio::awaitable<std::expected<HttpResponse, std::string>> send(HttpRequest request);

  const HttpClientSettings& settings() const { return settings_; }

 private:
  HttpClient(HttpClientSettings settings, std::shared_ptr<TransferEngine> engine)
      : settings_(std::move(settings)), engine_(std::move(engine)) {}

  HttpClientSettings settings_;
  std::shared_ptr<TransferEngine> engine_;
};

// `url` without its query and fragment.
std::string url_without_query(std::string_view url);

// The standard reason phrase of RFC 9110 for `status`, or "<unknown status code>".
std::string_view http_reason_phrase(int status);
// "401 Unauthorized", "599 <unknown status code>".
std::string http_status_text(int status);

}  // namespace tessaline::platform
