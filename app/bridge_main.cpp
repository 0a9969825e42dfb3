// tessaline-bridge: runs the real dispatcher and managed states without a window and serves the
// built-in page, commands and events on 127.0.0.1 for browser tests and outside checks.
//
//   tessaline-bridge --data-dir DIR [--cloud-url URL] [--release-url URL] [--cloud-ca FILE]
//
// The two addresses are https:// origins or plain http://127.0.0.1:PORT ones (local stand-ins of
// the services); --cloud-ca adds a certificate authority for an HTTPS stand-in.
//
// Prints "BRIDGE http://127.0.0.1:PORT TOKEN" when ready; exits on SIGTERM or SIGINT.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "bridge/bridge_server.hpp"
#include "compose.hpp"
#include "lib/random_hex.hpp"
#include "platform/private_files.hpp"

namespace {

// Nothing listens on the discard port of loopback: outside services stay unreachable by default.
constexpr const char* kClosedLoopbackUrl = "http://127.0.0.1:9";
// The per-run token that every request must carry.
constexpr std::size_t kTokenBytes = 16;

int usage() {
  std::fprintf(stderr,
               "usage: tessaline-bridge --data-dir DIR [--cloud-url URL] [--release-url URL] [--cloud-ca FILE]\n");
  return 2;
}

std::string random_token() {
  auto token = tessaline::random_hex(kTokenBytes);
  if (!token) {
    std::fprintf(stderr, "no random source\n");
    std::exit(1);
  }
  return std::move(*token);
}

// HTTPS anywhere, plain HTTP to loopback only.
bool service_url_allowed(const std::string& url) {
  if (url.starts_with("https://")) return true;
  const std::string loopback = "http://127.0.0.1";
  if (!url.starts_with(loopback)) return false;
  return url.size() == loopback.size() || url[loopback.size()] == ':' || url[loopback.size()] == '/';
}

// The bridge as the program's host: its own main loop, the page's events over the server, and
// desktop services that record what they were asked.
class BridgeHost final : public tessaline::platform::AppHost {
 public:
  BridgeHost(std::filesystem::path data_dir, tessaline::Endpoints endpoints)
      : data_dir_(std::move(data_dir)), endpoints_(std::move(endpoints)) {}

  tessaline::EventSink& events() override { return events_; }
  tessaline::PlatformServices& services() override { return platform_; }
  std::filesystem::path data_dir() override { return data_dir_; }
  tessaline::Endpoints endpoints() override { return endpoints_; }

  void open(tessaline::App& app, const tessaline::CommandTable& commands,
            const tessaline::platform::AppContext& context) override {
    token_ = random_token();
    server_.emplace(main_loop_, app, commands, platform_, *context.assets, token_);
    events_.attach(&*server_);
  }

  void post_to_main_loop(std::function<void()> step) override { asio::post(main_loop_, std::move(step)); }

  void run() override {
    server_->start();
    asio::signal_set signals(main_loop_, SIGTERM, SIGINT);
    signals.async_wait([&](const asio::error_code&, int) { main_loop_.stop(); });
    std::printf("BRIDGE http://127.0.0.1:%u %s\n", static_cast<unsigned>(server_->port()), token_.c_str());
    std::fflush(stdout);
    main_loop_.run();
    events_.attach(nullptr);
  }

 private:
  asio::io_context main_loop_;
  tessaline::bridge::BridgeEventSink events_{main_loop_};
  tessaline::bridge::RecordingPlatform platform_;
  std::filesystem::path data_dir_;
  tessaline::Endpoints endpoints_;
  std::string token_;
  std::optional<tessaline::bridge::BridgeServer> server_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaline;
  std::string data_dir, cloud = kClosedLoopbackUrl, release = kClosedLoopbackUrl, cloud_ca;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--data-dir")
      data_dir = argv[++i];
    else if (a == "--cloud-url")
      cloud = argv[++i];
    else if (a == "--release-url")
      release = argv[++i];
    else if (a == "--cloud-ca")
      cloud_ca = argv[++i];
    else
      return usage();
  }
  if (data_dir.empty()) return usage();
  for (const auto& url : {cloud, release}) {
    if (!service_url_allowed(url)) {
      std::fprintf(stderr, "%s: only https:// or http://127.0.0.1 addresses are allowed\n", url.c_str());
      return 2;
    }
  }
  if (auto ec = platform::ensure_private_folder(data_dir); ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", data_dir.c_str(), ec.message().c_str());
    return 1;
  }

  BridgeHost host(std::filesystem::absolute(data_dir), Endpoints{cloud, release, cloud_ca, true});
  start_app(host);
}
