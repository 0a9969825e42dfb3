// A bridge with one session connected to a real sshd on loopback (quick connect, host key
// accepted), a local folder of the test's own and a remote folder of the test user's own, for the
// tests of the file manager's remote side as the page drives it.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "test_support/bridge_events.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {

class SftpSessionFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  explicit SftpSessionFixture(std::string session_id, SshdOptions options = {})
      : session_(std::move(session_id)), sshd_(std::move(options)) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    local_ = make_temp_dir("sftp-local");
    bridge_ = std::make_unique<BridgeProcess>(make_temp_dir("sftp-bridge"));
    ASSERT_TRUE(bridge_->ready());
    events_ = std::make_unique<EventStream>(*bridge_);
    ASSERT_TRUE(events_->connected());
    ASSERT_EQ((invoke("create_profile", {{"name", "sftp"}, {"password", "sftp-profile-pass"}})), kOkNull);
    json quick{
        {"host", "127.0.0.1"}, {"port", route_port()}, {"username", sshd_.user()}, {"password", sshd_.password()}};
    ASSERT_EQ(invoke("initiate_connection", {{"sessionId", session_}, {"serverId", 0}, {"quickAuth", quick}}), kOkNull);
    auto prompt = events_->wait("fingerprint-prompt-" + session_);
    ASSERT_TRUE(prompt);
    ASSERT_EQ(invoke("verify_fingerprint_response", {{"nonce", (*prompt)["nonce"]}, {"accepted", true}}), kOkNull);
    ASSERT_TRUE(events_->wait("connection-success-" + session_));
    // A folder of the test user's own on the server side (the same machine).
    passwd* pw = ::getpwnam(sshd_.user().c_str());
    ASSERT_TRUE(pw);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    remote_ = fs::path(pw->pw_dir) / ("sftp-e2e-" + random_text(8));
    fs::create_directories(remote_);
    ASSERT_EQ(::chown(remote_.c_str(), uid_, gid_), 0);
  }
  void TearDown() override {
    events_.reset();
    bridge_.reset();
    std::error_code ec;
    std::filesystem::remove_all(remote_, ec);
    std::filesystem::remove_all(local_, ec);
  }

  // The port the session connects to: the sshd's own, or a relay's in front of it.
  virtual std::uint16_t route_port() { return sshd_.port(); }

  json invoke(const std::string& cmd, json args) {
    auto r = bridge_->call("POST", "/__ipc", json{{"cmd", cmd}, {"args", std::move(args)}}.dump());
    EXPECT_EQ(r.status, 200) << cmd;
    return json::parse(r.body, nullptr, false);
  }
  // A command of the session.
  json call(const std::string& cmd, json args) {
    args["sessionId"] = session_;
    return invoke(cmd, std::move(args));
  }
  // A file on the server side owned by the test user.
  void remote_file(const std::filesystem::path& p, const std::string& text, unsigned mode = 0644) {
    write_text(p, text, std::filesystem::perms(mode));
    ASSERT_EQ(::chown(p.c_str(), uid_, gid_), 0);
  }

  std::string session_;
  SshdServer sshd_;
  std::unique_ptr<BridgeProcess> bridge_;
  std::unique_ptr<EventStream> events_;
  std::filesystem::path local_;
  std::filesystem::path remote_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace tessaline::test
