// A remote host for the administration tests: the loopback sshd with the stand-in tools of
// tests/fixtures/admin_tools first on the test user's PATH, and one session of the registry
// logged in to it. The stand-ins log every call to calls.log in their folder; `kill` and the
// information probe's tools are the host's own.
#pragma once

#include <filesystem>
#include <string>

#include "admin/session_command_runner.hpp"
#include "test_support/ssh_test_support.hpp"

namespace tessaline::test {

// A stand-in tool's saved output, as it prints it.
inline std::string saved_output(const std::string& name) {
  return read_text(std::filesystem::path(TESSALINE_SOURCE_DIR) / "tests/fixtures/admin_tools/outputs" / name);
}

class AdminHost {
 public:
  static constexpr const char* kSession = "admin-host";

  AdminHost() : tools_(make_tools_dir()), sshd_(options(tools_)) {
    auto state = app.app.state<ssh::SshState>();
    std::string user = sshd_.user();
    std::string password = sshd_.password();
    std::uint16_t port = sshd_.port();
    ok_ = app.run([state, user, password, port]() -> asio::awaitable<bool> {
      auto conn = co_await connect_direct(port);
      if (!conn) co_return false;
      auto auth = co_await conn->auth_password(user, password);
      if (!auth || *auth != ssh::AuthOutcome::Accepted) co_return false;
      co_await ssh::map_put(state->sessions, std::string(kSession), conn);
      co_return true;
    }());
  }
  ~AdminHost() {
    std::error_code ec;
    std::filesystem::remove_all(tools_, ec);
  }

  bool connected() const { return ok_; }
  const std::filesystem::path& tools() const { return tools_; }

  // The stand-ins' calls since the last clear, one per line.
  std::string calls() const { return read_text(tools_ / "calls.log"); }
  void clear_calls() const { write_text(tools_ / "calls.log", "", std::filesystem::perms(0666)); }

  // A file beside the stand-ins that changes how they answer; an empty text removes it.
  void set_control(const std::string& name, const std::string& text) const {
    std::error_code ec;
    if (text.empty())
      std::filesystem::remove(tools_ / name, ec);
    else
      write_text(tools_ / name, text);
  }

  std::expected<std::string, std::string> run(const std::string& command, std::uint64_t timeout_secs = 15) {
    auto state = app.app.state<ssh::SshState>();
    return app.run(admin::run_session_command(*state, kSession, command, timeout_secs));
  }

  TestApp app;

 private:
  static std::filesystem::path make_tools_dir() {
    namespace fs = std::filesystem;
    auto dir = make_temp_dir("admin-tools");
    fs::path from = fs::path(TESSALINE_SOURCE_DIR) / "tests/fixtures/admin_tools";
    fs::copy(from, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (auto tool : {"sudo", "systemctl", "iptables", "nft"}) fs::permissions(dir / tool, fs::perms(0755));
    fs::permissions(dir / "outputs", fs::perms(0755));
    write_text(dir / "calls.log", "", fs::perms(0666));
    return dir;
  }
  static SshdOptions options(const std::filesystem::path& tools) {
    SshdOptions o;
    o.set_env = {"PATH=" + tools.string() + ":/usr/bin:/bin:/usr/sbin:/sbin"};
    return o;
  }

  std::filesystem::path tools_;
  SshdServer sshd_;
  bool ok_ = false;
};

}  // namespace tessaline::test
