// tessaline-bridge: runs the real dispatcher and managed states without a window and serves the
// built-in page, commands and events on 127.0.0.1 for browser tests and outside checks.
//
//   tessaline-bridge --data-dir DIR [--cloud-url URL] [--release-url URL] [--cloud-ca FILE]
//
// The two addresses are https:// origins or plain http://127.0.0.1:PORT ones (local stand-ins of
// the services); --cloud-ca adds a certificate authority for an HTTPS stand-in.
//
// Prints "BRIDGE http://127.0.0.1:PORT TOKEN" when ready; exits on SIGTERM or SIGINT.
#include "bridge/bridge_server.hpp"
#include "compose.hpp"
#include "lib/random_hex.hpp"
#include "lib/startup.hpp"
#include "platform/app_description.hpp"
#include "platform/private_files.hpp"

#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaline;
  std::string data_dir, cloud = kClosedLoopbackUrl, release = kClosedLoopbackUrl, cloud_ca;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    if (a == "--data-dir") data_dir = argv[++i];
    else if (a == "--cloud-url") cloud = argv[++i];
    else if (a == "--release-url") release = argv[++i];
    else if (a == "--cloud-ca") cloud_ca = argv[++i];
    else return usage();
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

  asio::io_context main_loop;
  Runtime runtime;
  bridge::BridgeEventSink events(main_loop);
  bridge::RecordingPlatform platform;
  App app(runtime, events, platform, std::filesystem::absolute(data_dir), Endpoints{cloud, release, cloud_ca, true});
  const CommandTable& commands = build_app(app);
  platform::AppContext ctx;
  run_on_context_thread([&] { ctx = platform::create_app_context(); });
  const std::string token = random_token();
  bridge::BridgeServer server(main_loop, app, commands, platform, *ctx.assets, token);
  events.attach(&server);
  asio::post(main_loop, [&] { run_setup_step(app); });
  server.start();

  asio::signal_set signals(main_loop, SIGTERM, SIGINT);
  signals.async_wait([&](const asio::error_code&, int) { main_loop.stop(); });
  std::printf("BRIDGE http://127.0.0.1:%u %s\n", static_cast<unsigned>(server.port()), token.c_str());
  std::fflush(stdout);
  main_loop.run();
  events.attach(nullptr);
  // Tasks may still hold sessions; the process ends without waiting for them.
  std::fflush(stdout);
  std::_Exit(0);
}
