#include "platform/http_client.hpp"

#include <curl/curl.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <unordered_map>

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

// One request's transfer: the easy handle and everything libcurl reads or fills while the
// transfer runs on the engine's thread. The caller reads it only after completion.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;  // what CURLOPT_POSTFIELDS points at
  ReplyHead head;
  std::string received;
  std::size_t max_body = 0;
  bool over_cap = false;
  bool resend_refused = false;
  bool client_closed = false;
  int sends = 0;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  std::function<void(CURLcode)> done;

  Transfer() : easy(curl_easy_init()) {}
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->received.size() + n > t->max_body) {
    t->over_cap = true;
    return 0;  // ends the transfer with a write error
  }
  t->received.append(data, n);
  return n;
}

// Called once the connection is ready and before the request goes out. libcurl comes back here
// when it wants to send the same request again on a fresh connection, because a reused one closed
// before any reply: the request may already have been carried out, so the second send is refused.
int on_before_send(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sends > 1) {
    t->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::string describe(const Transfer& t, CURLcode rc) {
  if (t.client_closed) return "the HTTP client was closed";
  if (t.resend_refused) return "the connection closed before any reply; the request is not sent again";
  if (t.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return "the reply body is larger than " + std::to_string(t.max_body) + " bytes";
  }
  std::string text = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// The client's transfer thread: one multi handle, which also keeps the client's connections.
// Transfers are handed over through a queue and the multi handle's wake-up; each one's completion
// is posted back to the executor of the task that awaits it. The thread sleeps until one of those
// or a transfer's own timer: an idle client costs no wake-ups.
class TransferEngine final : public OwnThread, public std::enable_shared_from_this<TransferEngine> {
 public:
  static std::shared_ptr<TransferEngine> start() {
    CURLM* multi = curl_multi_init();
    if (!multi) return nullptr;
    auto engine = std::shared_ptr<TransferEngine>(new TransferEngine(multi));
    engine->thread_ = std::thread([raw = engine.get()] { raw->run(); });
    return engine;
  }
  ~TransferEngine() override {
    stop_and_join();
    curl_multi_cleanup(multi_);
  }

  // Ties the thread to the runtime of `ex`, which stops it before its context stops, so no
  // completion is ever posted to a context that is going away.
  void adopt(const asio::any_io_executor& ex) {
    if (adopted_.exchange(true)) return;
    (void)OwnThreads::of(ex).add(weak_from_this());
  }

  // Runs the transfer; the completion carries libcurl's result code.
  auto perform(std::shared_ptr<Transfer> t) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(CURLcode)>(
        [this, t](auto handler) {
          auto ex = asio::get_associated_executor(handler);
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          t->done = [ex, h](CURLcode rc) { asio::post(ex, [h, rc]() mutable { std::move (*h)(rc); }); };
          submit(t);
        },
        asio::use_awaitable);
  }

  void stop_and_join() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  explicit TransferEngine(CURLM* multi) : multi_(multi) {}

  void submit(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        incoming_.push_back(t);
        curl_multi_wakeup(multi_);
        return;
      }
    }
    t->client_closed = true;
    t->done(CURLE_ABORTED_BY_CALLBACK);
  }

  void finish(CURL* easy, CURLcode rc) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    auto t = std::move(it->second);
    running_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    t->done(rc);
  }

  void run() {
    // Named so that a look at the process's threads tells this one apart.
    pthread_setname_np(pthread_self(), kHttpTransferThreadName);
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> arrived;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        arrived.swap(incoming_);
        stopping = stopping_;
      }
      if (stopping) {
        for (auto& t : arrived) {
          t->client_closed = true;
          t->done(CURLE_ABORTED_BY_CALLBACK);
        }
        while (!running_.empty()) {
          auto easy = running_.begin()->first;
          running_.begin()->second->client_closed = true;
          finish(easy, CURLE_ABORTED_BY_CALLBACK);
        }
        return;
      }
      for (auto& t : arrived) {
        CURLMcode added = curl_multi_add_handle(multi_, t->easy);
        if (added != CURLM_OK) {
          std::snprintf(t->error_buffer, sizeof t->error_buffer, "%s", curl_multi_strerror(added));
          t->done(CURLE_FAILED_INIT);
          continue;
        }
        running_.emplace(t->easy, std::move(t));
      }
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, wait_ms(), nullptr);
    }
  }

  // How long the thread may sleep: until libcurl's next time-out while transfers run (their time
  // limits, connection and retry timers), and with nothing to do until a submit or a stop wakes
  // it, so an idle client never wakes the process.
  int wait_ms() {
    long due = -1;
    if (!running_.empty()) curl_multi_timeout(multi_, &due);
    if (due < 0 || due > kSleepMs) return kSleepMs;
    return static_cast<int>(due);
  }

  // The longest single wait; curl_multi_poll takes no "forever". About 24 days.
  static constexpr int kSleepMs = std::numeric_limits<int>::max();

  CURLM* multi_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Transfer>> incoming_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;  // the engine thread's own
  std::atomic<bool> adopted_{false};
  std::thread thread_;
};

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(HttpClientSettings settings) {
  init_curl_once();
  // A client that cannot make its handles cannot send anything: tell it now, not at the first call.
  CURL* probe = curl_easy_init();
  if (!probe) return std::unexpected("could not create an HTTP handle");
  curl_easy_cleanup(probe);
  auto engine = TransferEngine::start();
  if (!engine) return std::unexpected("could not create an HTTP transfer engine");
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(engine)));
}

HttpClient::~HttpClient() { engine_->stop_and_join(); }

asio::awaitable<std::expected<HttpResponse, std::string>> HttpClient::send(HttpRequest request) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + settings_.total_timeout;
  const std::string first_shown = url_without_query(request.url);
  auto send_failure = [&](const std::string& detail) -> std::expected<HttpResponse, std::string> {
    return std::unexpected("error sending request for url (" + first_shown + "): " + detail);
  };

  auto origin = origin_of(request.url);
  if (!origin) co_return send_failure("the address is not a valid URL");
  if (!scheme_allowed(*origin, settings_)) co_return send_failure("only https:// addresses are allowed");
  engine_->adopt(co_await asio::this_coro::executor);

  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (int hop = 0;; ++hop) {
    auto t = std::make_shared<Transfer>();
    if (!t->easy) co_return send_failure("could not create an HTTP handle");
    CURL* curl = t->easy;
    t->max_body = request.max_body_bytes;
    for (const auto& [name, value] : request.headers) {
      if (!body && name == "Content-Type") continue;
      t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    }
    // libcurl would add a form content type to a POST without one, and ask large bodies to wait
    // for a "100 Continue" that some servers never send.
    if (method == "POST" && !body) t->headers = curl_slist_append(t->headers, "Content-Type:");
    t->headers = curl_slist_append(t->headers, "Expect:");

    // The time-out is one total for the whole request, redirects included.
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
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t->error_buffer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t->head);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_before_send);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, t.get());
    // A body announced larger than the ceiling is refused before any of it is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->max_body));
    if (method == "POST") {
      if (body) t->body = *body;
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, t->body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = co_await engine_->perform(t);
    const std::string shown = url_without_query(url);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK) {
      // A body announced past the ceiling is refused while its head is still being read.
      const bool head_read = t->head.complete || rc == CURLE_FILESIZE_EXCEEDED;
      if (head_read && status >= 200 && !t->client_closed) {
        co_return HttpResponse{
            static_cast<int>(status), {}, "error decoding response body for url (" + shown + "): " + describe(*t, rc)};
      }
      co_return std::unexpected("error sending request for url (" + shown + "): " + describe(*t, rc));
    }

    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(static_cast<int>(status)) || !location) {
      co_return HttpResponse{static_cast<int>(status), std::move(t->received), std::nullopt};
    }
    std::string target = location;
    auto next = origin_of(target);
    if (!next || !(*next == *origin)) {
      co_return std::unexpected("error following redirect for url (" + shown +
                                "): refused a redirect to another origin (" + url_without_query(target) + ")");
    }
    if (hop + 1 >= kMaxRedirects) {
      co_return std::unexpected("error following redirect for url (" + shown + "): too many redirects");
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
