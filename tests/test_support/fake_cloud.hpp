// Starts tests/test_support/fake_cloud.py (the stand-in for the cloud service and the release
// feed) on free loopback ports, waits until it listens, and talks to its control port. The
// control interface is described at the top of the script.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base64.hpp"

namespace tessaline::test {

struct RecordedRequest {
  std::string method, path, query, body, raw;
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return std::nullopt;
  }
};

class FakeCloud {
 public:
  explicit FakeCloud(bool tls = true) {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tessaline-fake-cloud-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string script = std::string(TESSALINE_SOURCE_DIR) + "/tests/test_support/fake_cloud.py";
      std::string dir = dir_.string();
      if (tls) {
        execlp("python3", "python3", script.c_str(), "--dir", dir.c_str(), "--tls", static_cast<char*>(nullptr));
      } else {
        execlp("python3", "python3", script.c_str(), "--dir", dir.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(out[1]);
    // The script prints its line only once both ports listen.
    FILE* f = fdopen(out[0], "r");
    char line[1024];
    if (f && fgets(line, sizeof line, f)) {
      std::istringstream ss(line);
      std::string word, ca;
      ss >> word >> url_ >> control_ >> ca;
      if (word == "FAKE_CLOUD" && ca != "-") ca_file_ = ca;
      if (word != "FAKE_CLOUD") url_.clear();
    }
    if (f) fclose(f);
    control_port_ = control_.empty() ? 0 : std::stoi(control_.substr(control_.rfind(':') + 1));
  }
  ~FakeCloud() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  bool ready() const { return !url_.empty() && control_port_ > 0; }
  // The service's origin, "https://127.0.0.1:PORT" (or http:// without TLS).
  const std::string& url() const { return url_; }
  std::string port() const { return url_.substr(url_.rfind(':') + 1); }
  // The test CA's certificate file; empty without TLS.
  const std::string& ca_file() const { return ca_file_; }

  // One scripted reply or a list of them (see the script's header for the members).
  void script(const nlohmann::json& replies) { control("POST", "/script", replies.dump()); }
  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : nlohmann::json::parse(control("GET", "/requests", ""))) {
      RecordedRequest q{r["method"].get<std::string>(), r["path"].get<std::string>(), r["query"].get<std::string>(),
                        r["body"].get<std::string>(), ""};
      auto raw = decode_base64(r["raw"].get<std::string>());
      if (raw) q.raw.assign(raw->begin(), raw->end());
      for (const auto& h : r["headers"]) q.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
      out.push_back(std::move(q));
    }
    return out;
  }
  std::int64_t add_account(const std::string& email, const std::string& password) {
    auto r = nlohmann::json::parse(
        control("POST", "/account", nlohmann::json{{"email", email}, {"password", password}}.dump()));
    return r["user_id"].get<std::int64_t>();
  }
  std::string session_for(const std::string& email) {
    return nlohmann::json::parse(control("POST", "/session", nlohmann::json{{"email", email}}.dump()))["token"]
        .get<std::string>();
  }
  nlohmann::json mail() const { return nlohmann::json::parse(control("GET", "/mail", "")); }
  nlohmann::json state() const { return nlohmann::json::parse(control("GET", "/state", "")); }
  // The release feed's reply body, sent as given, with its status.
  void set_releases(const std::string& body, int status = 200) {
    control("POST", "/releases?status=" + std::to_string(status), body);
  }
  void reset() { control("POST", "/reset", ""); }
  // Lets the replies held at a scripted "gate" go.
  void release(const std::string& gate) { control("POST", "/release", nlohmann::json{{"gate", gate}}.dump()); }

  // The body of a control request's reply.
  std::string control(const std::string& method, const std::string& path, const std::string& body) const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(control_port_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return "null";
    }
    std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, req.data(), req.size(), 0);
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
    close(fd);
    auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "null" : raw.substr(end + 4);
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string url_, control_, ca_file_;
  int control_port_ = 0;
};

}  // namespace tessaline::test
