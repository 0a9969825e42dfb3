// Starts build/tessaline-bridge as a child process and talks plain HTTP to it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessaline::test {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class BridgeProcess {
 public:
  // How long a request waits for the first or next bytes of its answer before it gives up with
  // status 0: a guard against a hang, not a measure of how quick a command is.
  static constexpr time_t kAnswerLimitSeconds = 180;

  // `open_files`, when set, is the bridge's descriptor limit (to see it run out of them).
  explicit BridgeProcess(const std::filesystem::path& data_dir, std::vector<std::string> extra = {},
                         rlim_t open_files = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (open_files > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = open_files;
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::string bin = std::string(TESSALINE_BINARY_DIR) + "/tessaline-bridge";
      std::vector<std::string> args{bin, "--data-dir", data_dir.string()};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[512];
    if (out_ && fgets(line, sizeof line, out_)) {
      std::istringstream ss(line);
      std::string word, url;
      ss >> word >> url >> token_;
      if (word == "BRIDGE") {
        base_ = url;
        port_ = std::stoi(url.substr(url.rfind(':') + 1));
      }
    }
    // Keep reading the bridge's log so it never blocks on a full pipe.
    if (out_) {
      drain_ = std::thread([f = out_] {
        char buf[4096];
        while (fgets(buf, sizeof buf, f)) {
        }
      });
    }
  }
  ~BridgeProcess() { stop(); }

  bool ready() const { return port_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Sends SIGTERM and returns the exit status (or -1).
  int stop() {
    if (pid_ <= 0) return exit_status_;
    kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    if (drain_.joinable()) drain_.join();  // ends at end of file, the child being gone
    if (out_) fclose(out_);
    out_ = nullptr;
    exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return exit_status_;
  }

  int connect_socket() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
  }

  HttpReply request(const std::string& method, const std::string& path, const std::string& body,
                    const std::vector<std::pair<std::string, std::string>>& headers) const {
    int fd = connect_socket();
    HttpReply r;
    if (fd < 0) return r;
    // A command answers once its work is done, and under load some take well beyond the stream
    // read limit (a 256 MiB copy, a large folder). This limit only ends a call that never answers.
    timeval answer_limit{kAnswerLimitSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &answer_limit, sizeof answer_limit);
    std::string req = method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, req.data(), req.size(), 0);
    std::string raw;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return parse(raw);
  }

  // A request with the right Host and token.
  HttpReply call(const std::string& method, const std::string& path, const std::string& body = "") const {
    return request(method, path, body, {{"Host", host()}, {"X-Bridge-Token", token_}});
  }

  static HttpReply parse(const std::string& raw) {
    HttpReply r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::istringstream head(raw.substr(0, end));
    std::string line;
    std::getline(head, line);
    if (line.size() > 12) r.status = std::stoi(line.substr(9, 3));
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto c = line.find(':');
      if (c == std::string::npos) continue;
      std::string k = line.substr(0, c);
      for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      r.headers[k] = line.substr(c + 2);
    }
    r.body = raw.substr(end + 4);
    return r;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::thread drain_;
  int port_ = 0;
  int exit_status_ = -1;
  std::string token_, base_;
};

// An empty folder of its own for one test's bridge (a data directory), under the temporary folder.
inline std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// One command through the bridge's IPC endpoint; the answer's envelope ({"ok": ...} or {"err": ...}).
inline nlohmann::json invoke(const BridgeProcess& bridge, const std::string& cmd,
                             const nlohmann::json& args = nlohmann::json::object()) {
  auto r = bridge.call("POST", "/__ipc", nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
  return nlohmann::json::parse(r.body);
}

// The envelope of a command that answers nothing.
inline const nlohmann::json kOkNull = nlohmann::json{{"ok", nullptr}};

}  // namespace tessaline::test
