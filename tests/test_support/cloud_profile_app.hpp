// An app whose cloud service is the stand-in on loopback, with its own data folder, and the small
// steps the sync tests repeat: profiles, servers, sign-in, queries on the open profile, and commands
// sent without waiting for their answer.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"
#include "test_support/vault_test_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {

inline constexpr const char* kSyncEmail = "ada@example.org";
inline constexpr const char* kSyncAccountPassword = "account pass";
inline constexpr const char* kVaultPassword = "correct horse battery";

struct CloudProfileApp {
  CloudProfileApp(FakeCloud& cloud, const std::string& label)
      : fake(cloud), dir(fresh_dir(label)), t(dir, Endpoints{cloud.url(), cloud.url(), cloud.ca_file(), false}) {}
  ~CloudProfileApp() {
    t.runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The answer text, or "ERR:" and the error text.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = t.call(name, std::move(args));
    return r ? *r : "ERR:" + r.error();
  }
  // Sends a command and gives its answer later.
  std::future<CommandResult> send(const std::string& name, Json args = Json::object()) {
    auto done = std::make_shared<std::promise<CommandResult>>();
    auto fut = done->get_future();
    dispatch_command(t.app, t.table, name, Args(name, std::move(args)),
                     [done](CommandResult r) { done->set_value(std::move(r)); });
    return fut;
  }

  void create_profile(const std::string& name, const std::string& password = kVaultPassword) {
    ASSERT_EQ(call("create_profile", Json{{"name", name}, {"password", password}}), "null");
  }
  void open_profile(const std::string& name, const std::string& password = kVaultPassword) {
    ASSERT_EQ(call("select_profile", Json{{"name", name}}), "true");
    ASSERT_EQ(call("setup_master_db", Json{{"password", password}}), "null");
  }
  void close_profile() { ASSERT_EQ(call("close_profile"), "null"); }
  // Signs in, making the account on the stand-in the first time.
  void sign_in(const std::string& email = kSyncEmail) {
    if (!fake.state()["accounts"].contains(email)) fake.add_account(email, kSyncAccountPassword);
    ASSERT_TRUE(call("cloud_login", Json{{"email", email}, {"password", kSyncAccountPassword}}).starts_with("{"));
  }

  std::int64_t add_server(const std::string& name, const std::string& host = "10.0.0.1") {
    Json a{{"name", name},
           {"host", host},
           {"port", 22},
           {"proxyType", "none"},
           {"proxyHost", ""},
           {"proxyPort", 1080},
           {"tunnels", Json::array()},
           {"authType", "custom_pass"}};
    auto r = call("add_server", a);
    EXPECT_FALSE(r.starts_with("ERR:")) << r;
    return r.starts_with("ERR:") ? -1 : std::stoll(r);
  }

  std::shared_ptr<vault::DbState> db() { return t.app.state<vault::DbState>(); }
  std::shared_ptr<cloud::CloudState> cloud_state() { return t.app.state<cloud::CloudState>(); }
  std::filesystem::path profile_file(const std::string& name) { return dir / "profiles" / (name + ".tessaline"); }

  // The first column of every row of a query on the open profile, as text (NULL as "NULL").
  std::vector<std::string> column(const std::string& sql) { return first_column(*db(), sql); }
  std::string one(const std::string& sql) {
    auto c = column(sql);
    return c.empty() ? "<none>" : c[0];
  }
  void exec(const std::string& sql) {
    auto g = db()->conn->lock();
    ASSERT_TRUE(g && **g);
    auto r = (**g)->exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  FakeCloud& fake;
  std::filesystem::path dir;
  TestApp t;
};

// The requests the stand-in read for one path, oldest first.
inline std::vector<RecordedRequest> requests_to(const FakeCloud& fake, const std::string& path) {
  std::vector<RecordedRequest> out;
  for (auto& r : fake.requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

// Waits until the stand-in has read a request for the path.
inline bool wait_for_request(const FakeCloud& fake, const std::string& path) {
  return wait_until([&] { return !requests_to(fake, path).empty(); }, std::chrono::seconds(60));
}

}  // namespace tessaline::test
