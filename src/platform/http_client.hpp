// A small blocking HTTPS client over libcurl, shared by the cloud account and the update check.
// Each call blocks its thread until the reply is read whole, so callers run it on the blocking
// pool. Easy handles are kept and reused, so their connections are too.
//
// Redirects are followed only within the request's own origin (same scheme, host and port): the
// callers put session tokens in their headers, and a redirect to another site or to plain HTTP
// must never carry them there. Failure texts name the request address without its query, which
// may hold a one-time token.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // Set when the status and headers arrived but the body could not be read whole (cut off,
  // time-out); `body` is then empty.
  std::optional<std::string> body_error;
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the reply. An error is a failure before the reply's status and
  // headers arrived: "error sending request for url (…): …" and the like.
  std::expected<HttpResponse, std::string> send(const HttpRequest& request);

  const HttpClientSettings& settings() const { return settings_; }

 private:
  explicit HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}
  void* acquire_handle();
  void release_handle(void* handle);

  HttpClientSettings settings_;
  std::mutex mutex_;
  std::vector<void*> idle_;
};

// `url` without its query and fragment.
std::string url_without_query(std::string_view url);

// The standard reason phrase of RFC 9110 for `status`, or "<unknown status code>".
std::string_view http_reason_phrase(int status);
// "401 Unauthorized", "599 <unknown status code>".
std::string http_status_text(int status);

}  // namespace tessaline::platform
