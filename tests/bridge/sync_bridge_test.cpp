// Two devices, each a test bridge with its own data folder, keep one personal profile in step
// through the stand-in cloud service: the second device restores it, and edits, deletes and
// concurrent edits then travel both ways.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "test_support/bridge_process.hpp"
#include "test_support/fake_cloud.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

constexpr const char* kEmail = "ada@example.org";
constexpr const char* kDeviceAccountPassword = "account pass";
constexpr const char* kVaultPassword = "correct horse battery";

// One device: a bridge and the answers of its commands.
struct Device {
  Device(const FakeCloud& cloud, const std::string& name)
      : dir(fresh_dir(name)), bridge(dir, {"--cloud-url", cloud.url(), "--cloud-ca", cloud.ca_file()}) {}
  ~Device() {
    bridge.stop();
    std::filesystem::remove_all(dir);
  }
  // The "ok" value, or the error text as a JSON string behind "ERR:".
  json call(const std::string& cmd, const json& args = json::object()) {
    auto r = json::parse(bridge.call("POST", "/__ipc", json{{"cmd", cmd}, {"args", args}}.dump()).body);
    if (r.contains("ok")) return r["ok"];
    return json("ERR:" + r.value("err", r.dump()));
  }
  json sync() { return call("sync_now"); }
  // name -> server record.
  std::map<std::string, json> servers() {
    std::map<std::string, json> out;
    for (const auto& s : call("get_servers")) out[s["name"].get<std::string>()] = s;
    return out;
  }
  std::int64_t id_of(const std::string& name) { return servers().at(name)["id"].get<std::int64_t>(); }
  void add_server(const std::string& name, const std::string& host) {
    auto r = call("add_server", json{{"name", name},
                                     {"host", host},
                                     {"port", 22},
                                     {"proxyType", "none"},
                                     {"proxyHost", ""},
                                     {"proxyPort", 1080},
                                     {"tunnels", json::array()},
                                     {"authType", "custom_pass"}});
    ASSERT_TRUE(r.is_number()) << r.dump();
  }
  void set_notes(const std::string& server, const std::string& notes) {
    ASSERT_EQ(call("set_server_notes", json{{"id", id_of(server)}, {"notes", notes}}), json(nullptr));
  }
  // What both devices must agree on: every server's fields that travel, without local ids.
  std::map<std::string, json> travelling() {
    std::map<std::string, json> out;
    for (auto [name, s] : servers()) {
      s.erase("id");
      s.erase("position");
      out[name] = s;
    }
    return out;
  }

  std::filesystem::path dir;
  BridgeProcess bridge;
};

TEST(SyncBetweenTwoDevices, RestoredProfileKeepsBothDevicesInStep) {
  FakeCloud cloud;
  ASSERT_TRUE(cloud.ready());
  cloud.add_account(kEmail, kDeviceAccountPassword);
  Device one(cloud, "sync-one");
  Device two(cloud, "sync-two");
  ASSERT_TRUE(one.bridge.ready() && two.bridge.ready());
  const json login{{"email", kEmail}, {"password", kDeviceAccountPassword}};

  ASSERT_EQ(one.call("create_profile", json{{"name", "home"}, {"password", kVaultPassword}}), json(nullptr));
  one.add_server("web", "10.0.0.1");
  one.add_server("db", "10.0.0.2");
  one.add_server("cache", "10.0.0.3");
  ASSERT_TRUE(one.call("cloud_login", login).is_object());
  ASSERT_EQ(one.sync(), json::parse(R"({"pushed":4,"pulled":4})"));

  // The second device finds the copy in the account's list and restores it on its fresh folder.
  ASSERT_TRUE(two.call("cloud_login", login).is_object());
  auto listed = two.call("cloud_list_sync_profiles");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["name"], "home");
  EXPECT_EQ(listed[0]["live_records"], 4);
  EXPECT_EQ(
      two.call("restore_personal_profile",
               json{{"cloudProfile", listed[0]["profile"]}, {"localName", "home"}, {"vaultPassword", kVaultPassword}}),
      json::parse(R"({"pushed":1,"pulled":4})"));
  EXPECT_EQ(two.travelling(), one.travelling());

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases{
      {"an edit on the second device", [&] { two.set_notes("web", "patched on two"); }},
      {"a server added on the first", [&] { one.add_server("queue", "10.0.0.4"); }},
      {"a delete travels as a tombstone",
       [&] {
         ASSERT_EQ(one.call("delete_server", json{{"id", one.id_of("db")}}), json(nullptr));
       }},
      {"concurrent edits of one server",
       [&] {
         one.set_notes("cache", "from one");
         two.set_notes("cache", "from two");
       }},
      {"concurrent edits, the other way round",
       [&] {
         two.set_notes("web", "two first");
         one.set_notes("web", "one last");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before_one = one.travelling();
    auto before_two = two.travelling();
    c.change();
    // Each device's own view right after its change: the newer stamp of each server must win.
    auto mine_one = one.travelling();
    auto mine_two = two.travelling();
    for (Device* d : {&one, &two, &one}) ASSERT_TRUE(d->sync().is_object());
    auto after = one.travelling();
    EXPECT_EQ(two.travelling(), after);
    // Last writer wins by stamp: each server ends as the side with the greater updated_at had it.
    std::set<std::string> names;
    for (const auto& entry : mine_one) names.insert(entry.first);
    for (const auto& entry : mine_two) names.insert(entry.first);
    for (const auto& n : names) {
      const bool on_one = mine_one.contains(n), on_two = mine_two.contains(n);
      if (on_one && on_two) {
        const auto& winner = mine_one[n]["updated_at"] >= mine_two[n]["updated_at"] ? mine_one[n] : mine_two[n];
        EXPECT_EQ(after[n], winner) << n;
      } else {
        // On one side only: added there (kept), or deleted on the other (gone everywhere).
        const bool added = !(before_one.contains(n) && before_two.contains(n));
        EXPECT_EQ(after.contains(n), added) << n;
      }
    }
  }
  EXPECT_FALSE(one.servers().contains("db"));
  EXPECT_EQ(one.servers().at("queue")["host"], "10.0.0.4");
}

}  // namespace
}  // namespace tessaline::test
