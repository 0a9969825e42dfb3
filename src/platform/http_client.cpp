#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace tessaline::platform {

namespace {

// A redirect chain longer than this is a loop on the server's side.
constexpr int kMaxRedirects = 10;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string h = host;
      std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      out = Origin{scheme, h, port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// HTTPS anywhere; plain HTTP only to loopback when the settings allow it.
bool scheme_allowed(const Origin& o, const HttpClientSettings& s) {
  if (o.scheme == "https") return true;
  return o.scheme == "http" && s.allow_loopback_http && o.host == "127.0.0.1";
}

// What the header callback learns of the reply in hand.
struct ReplyHead {
  bool complete = false;  // the final status line and its headers have all arrived
  bool informational = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* head = static_cast<ReplyHead*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto sp = line.find(' ');
    head->informational = sp != std::string_view::npos && sp + 1 < line.size() && line[sp + 1] == '1';
    head->complete = false;
  } else if ((line == "\r\n" || line == "\n") && !head->informational) {
    head->complete = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string describe(CURLcode rc, const char* buffer) {
  std::string text = buffer && *buffer ? buffer : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientSettings settings) {
  init_curl_once();
  // A client that cannot make one handle cannot send anything: tell it now, not at the first call.
  CURL* probe = curl_easy_init();
  if (!probe) return std::unexpected("could not create an HTTP handle");
  std::shared_ptr<HttpClient> client(new HttpClient(std::move(settings)));
  client->idle_.push_back(probe);
  return client;
}

HttpClient::~HttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::acquire_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpClient::release_handle(void* handle) {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings_.total_timeout;
  const std::string first_shown = url_without_query(request.url);
  auto send_failure = [&](const std::string& detail) {
    return std::unexpected("error sending request for url (" + first_shown + "): " + detail);
  };

  auto origin = origin_of(request.url);
  if (!origin) return send_failure("the address is not a valid URL");
  if (!scheme_allowed(*origin, settings_)) return send_failure("only https:// addresses are allowed");

  CURL* curl = static_cast<CURL*>(acquire_handle());
  if (!curl) return send_failure("could not create an HTTP handle");
  struct Release {
    HttpClient* self;
    CURL* h;
    ~Release() { self->release_handle(h); }
  } release{this, curl};

  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (int hop = 0;; ++hop) {
    curl_easy_reset(curl);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    ReplyHead head;
    std::string received;
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
      if (!body && name == "Content-Type") continue;
      headers = curl_slist_append(headers, (name + ": " + value).c_str());
    }
    // libcurl would add a form content type to a POST without one, and ask large bodies to wait
    // for a "100 Continue" that some servers never send.
    if (method == "POST" && !body) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");

    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() < 1) remaining = std::chrono::milliseconds(1);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, settings_.allow_loopback_http ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (settings_.connect_timeout) {
      curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count()));
    }
    if (!settings_.extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->data() : "");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    const std::string shown = url_without_query(url);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      if (head.complete && status >= 200) {
        return HttpResponse{static_cast<int>(status),
                            {},
                            "error decoding response body for url (" + shown + "): " + describe(rc, error_buffer)};
      }
      return std::unexpected("error sending request for url (" + shown + "): " + describe(rc, error_buffer));
    }

    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(static_cast<int>(status)) || !location) {
      return HttpResponse{static_cast<int>(status), std::move(received), std::nullopt};
    }
    std::string target = location;
    auto next = origin_of(target);
    if (!next || !(*next == *origin)) {
      return std::unexpected("error following redirect for url (" + shown +
                             "): refused a redirect to another origin (" + url_without_query(target) + ")");
    }
    if (hop + 1 >= kMaxRedirects) {
      return std::unexpected("error following redirect for url (" + shown + "): too many redirects");
    }
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    url = std::move(target);
  }
}

std::string url_without_query(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string_view http_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 426:
      return "Upgrade Required";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "<unknown status code>";
  }
}

std::string http_status_text(int status) {
  return std::to_string(status) + " " + std::string(http_reason_phrase(status));
}

}  // namespace tessaline::platform
