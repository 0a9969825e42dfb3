// The monitor's stored side and its commands on a real profile: settings bounds, configuration
// rows, credentials, names, and the configuration, run-control and settings commands.
#include <gtest/gtest.h>

#include "lib/json_value.hpp"
#include "monitor/monitor_registry.hpp"
#include "monitor/monitor_storage.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

namespace tessaline::monitor {
namespace {

using test::TestApp;

// Each test gets its own app with an open profile, so rows and live entries never carry over
// between tests. Commands go through call(), while sql() and with_db() reach the same database
// behind them to plant rows no command would write and to check what was stored.
class MonitorProfile : public ::testing::Test {
 protected:
  // An ASSERT failure in SetUp makes gtest skip the test body, so no test runs against an app
  // without an open profile.
  void SetUp() override {
    ASSERT_EQ(app.call("create_profile", Json{{"name", "monitor"}, {"password", "monitor-profile-pass"}}).value(),
              "null");
  }
  // The guard holds the connection until this function returns, so the lock is free again before a
  // test issues its next command. The ASSERT needs a void function and ends only this helper; the
  // calling test goes on.
  void sql(const std::string& text) {
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    auto r = (**g)->exec(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error();
  }
  // The plain auto return type yields a value, never a reference, so the result outlives the lock.
  // The Database reference passed to body must not be kept after it returns.
  template <class F>
  auto with_db(F body) {
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    return body(***g);
  }
  // Success and failure are folded into one string so that a single comparison covers both: a
  // result comes back as its JSON text ("null" when there is none), an error as "ERR:" plus its
  // message.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = app.call(name, std::move(args));
    return r ? *r : "ERR:" + r.error();
  }
  TestApp app;
};

// Values follow the struct's field order: interval, connect timeout, poll timeout, outage
// threshold, notify, beep, cooldown. The floors differ: 0 becomes 1 for the interval and the
// threshold but 2 for the poll timeout, and a cooldown of 0 is legal and stays.
TEST(MonitorSettingsBounds, ClampEachField) {
  MonitorSettings low{0, 1, 0, 0, false, true, 0};
  auto l = clamp_monitor_settings(low);
  EXPECT_EQ(l, (MonitorSettings{1, 2, 2, 1, false, true, 0}));
  MonitorSettings high{5000, 500, 121, 101, true, false, 9999};
  EXPECT_EQ(clamp_monitor_settings(high), (MonitorSettings{600, 120, 120, 100, true, false, 600}));
  // Both ends are inclusive: values exactly on a limit, such as interval 600 and connect timeout
  // 2, come back unchanged.
  MonitorSettings edge{600, 2, 120, 100, true, false, 600};
  EXPECT_EQ(clamp_monitor_settings(edge), edge);
  MonitorSettings mid{7, 3, 9, 4, true, false, 11};
  EXPECT_EQ(clamp_monitor_settings(mid), mid);
}

TEST_F(MonitorProfile, LoadsStoredSettingsWithinBounds) {
  struct Case {
    std::optional<std::string> row;  // none: no row at all
    // An empty brace here means the struct's default values. The cases show that limits are
    // applied on load (poll 500 becomes 120), that the two beep fields may be absent and unknown
    // keys are ignored. A missing required field or trailing text discards the whole row, so the
    // stored interval of 9 is not kept.
    MonitorSettings want;
  } cases[] = {
      {R"({"interval_secs":0,"connect_timeout_secs":1,"poll_timeout_secs":500,"outage_threshold":0,)"
       R"("notify_on_outage":false,"beep_cooldown_secs":9999})",
       {1, 2, 120, 1, false, false, 600}},
      {R"({"interval_secs":9,"connect_timeout_secs":2,"poll_timeout_secs":3,"outage_threshold":4,)"
       R"("notify_on_outage":true,"beep_on_outage":true,"extra":1})",
       {9, 2, 3, 4, true, true, 10}},
      {R"({"interval_secs":9,"connect_timeout_secs":2,"poll_timeout_secs":3,"outage_threshold":4})", {}},
      {R"({"interval_secs":9,"connect_timeout_secs":2,"poll_timeout_secs":3,"outage_threshold":4,)"
       R"("notify_on_outage":true} trailing)",
       {}},
      {"not json", {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // Every case uses row id 1, so the previous row has to go first; otherwise the case without a
    // row would read the one before it.
    sql("DELETE FROM monitor_settings");
    if (c.row) {
      with_db([&](vault::Database& db) { return db.execute("INSERT INTO monitor_settings VALUES (1, ?1)", *c.row); });
    }
    EXPECT_EQ(with_db([](vault::Database& db) { return load_monitor_settings(db); }), c.want) << c.row.value_or("-");
  }
}

TEST_F(MonitorProfile, ReadsConfigurationRows) {
  sql("INSERT INTO servers (id, name, host, port) VALUES (1, 'a', 'h', 22), (2, 'b', 'h', 22), (3, 'c', 'h', 22), "
      "(4, 'd', 'h', 22), (5, 'e', 'h', 22)");
  // Damage is handled at two levels. Text with unusable content falls back for that column alone,
  // as in row 2, where the custom metric is valid JSON but has only an id. A wrong storage type in
  // paused or enabled_metrics makes the whole row unreadable, as in rows 3 and 4.
  sql("INSERT INTO monitor_configs (node_id, enabled_metrics, custom_metrics, paused) VALUES "
      "(1, '[\"net\"]', 5, 5), (2, 'not json', '[{\"id\":\"x\"}]', 0), (3, '[]', '[]', 'yes'), "
      "(4, X'5B5D', '[]', 0)");
  auto read = [&](std::int32_t id) {
    return with_db([&](vault::Database& db) { return read_monitor_config(db, id); });
  };
  auto one = read(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->enabled_metrics, std::vector<std::string>{"net"});
  EXPECT_TRUE(one->custom_metrics.empty());
  // Any nonzero integer counts as paused, here 5.
  EXPECT_TRUE(one->paused);
  auto two = read(2);
  ASSERT_TRUE(two);
  // An unparsable metric list falls back to the default set, not to an empty list; custom metrics
  // fall back to empty.
  EXPECT_EQ(two->enabled_metrics, default_enabled_metrics());
  EXPECT_TRUE(two->custom_metrics.empty());
  EXPECT_FALSE(two->paused);
  EXPECT_FALSE(read(3));  // paused is not an integer
  EXPECT_FALSE(read(4));  // enabled_metrics is not text
  EXPECT_FALSE(read(5));  // no row
  // Names come from the servers table, with "node-" plus the id when there is no such server. Node
  // 3 still has its name although its configuration row cannot be read.
  EXPECT_EQ(with_db([](vault::Database& db) { return lookup_node_name(db, 42); }), "node-42");
  EXPECT_EQ(with_db([](vault::Database& db) { return lookup_node_name(db, 3); }), "c");
}

TEST(MonitorCredentialsChoice, KeyAndPassword) {
  ssh::Login p;
  // A key of nothing but whitespace counts as no key, and an empty password counts as no password,
  // which leaves nothing to log in with.
  p.private_key = " \n\t ";
  p.password = "";
  auto none = choose_monitor_credentials(p);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No credential available \xE2\x80\x94 vault entry has neither a key nor a password");
  // Only the key is trimmed. Spaces may be a real part of a passphrase or password, so " pass "
  // and the three blanks must come through unchanged.
  p.private_key = "\n KEY TEXT \n";
  p.passphrase = " pass ";
  p.password = "   ";
  auto both = choose_monitor_credentials(p);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->private_key, "KEY TEXT");
  EXPECT_EQ(both->passphrase, " pass ");
  EXPECT_EQ(both->password, "   ");
  // With the key gone, the passphrase still set in the login is dropped, since it has no key to
  // unlock. The blank password alone is enough to succeed.
  p.private_key.reset();
  auto pw = choose_monitor_credentials(p);
  ASSERT_TRUE(pw);
  EXPECT_FALSE(pw->private_key);
  EXPECT_FALSE(pw->passphrase);
}

TEST(MonitorCommands, NoProfileOpen) {
  TestApp app;
  // All arguments are well formed, so the error can come only from the closed database and not
  // from argument decoding.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"monitor_list", Json::object()},
           {"monitor_add", {{"nodeId", 1}}},
           {"monitor_remove", {{"nodeId", 1}}},
           {"monitor_set_metrics", {{"nodeId", 1}, {"metrics", Json::array()}}},
           {"monitor_set_custom_metrics", {{"nodeId", 1}, {"customs", Json::array()}}},
           {"monitor_resume", {{"nodeId", 1}}},
           {"monitor_pause", {{"nodeId", 1}}},
           {"monitor_resume_all", Json::object()},
           {"monitor_pause_all", Json::object()},
           {"monitor_set_settings",
            {{"newSettings",
              {{"interval_secs", 5},
               {"connect_timeout_secs", 10},
               {"poll_timeout_secs", 8},
               {"outage_threshold", 3},
               {"notify_on_outage", true}}}}},
       }) {
    auto r = app.call(name, args);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "db not ready") << name;
  }
  // Reading the settings is the one monitor command here that works without a profile; it answers
  // with the defaults held in memory.
  EXPECT_EQ(app.call("monitor_get_settings", Json::object()).value(),
            R"({"interval_secs":5,"connect_timeout_secs":10,"poll_timeout_secs":8,"outage_threshold":3,)"
            R"("notify_on_outage":true,"beep_on_outage":false,"beep_cooldown_secs":10})");
}

TEST_F(MonitorProfile, ConfigurationCommands) {
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, password) VALUES "
      "(1, 'beta', 'b.example', 22, 'custom_pass', 'u', 'p'), (2, 'Alpha', 'a.example', 2222, 'custom_pass', 'u', "
      "'p'), "
      "(3, 'gamma', 'g.example', NULL, 'custom_pass', 'u', 'p')");
  // The list is built from configuration rows, so three servers without any give an empty list.
  EXPECT_EQ(call("monitor_list"), "[]");
  EXPECT_EQ(call("monitor_add", {{"nodeId", 1}}), "null");
  EXPECT_EQ(call("monitor_add", {{"nodeId", 2}}), "null");
  EXPECT_EQ(call("monitor_add", {{"nodeId", 99}}), "ERR:node not found");
  // This row relies on the column defaults. Node 3 is the one server with a NULL port, and the
  // list below leaves it out in spite of its row.
  sql("INSERT INTO monitor_configs (node_id) VALUES (3)");
  // Metric names are stored as given: the repeated "net" and the unknown "x" both show up in the
  // list.
  EXPECT_EQ(call("monitor_set_metrics", {{"nodeId", 1}, {"metrics", {"net", "net", "x"}}}), "null");
  // The extra "color" key is accepted and dropped, while the absent regex and unit are reported as
  // null.
  Json customs = Json::array({{{"id", "t1"},
                               {"name", "Temp"},
                               {"command", "cat /t"},
                               {"parse", "number"},
                               {"display", "value"},
                               {"color", "red"}}});
  EXPECT_EQ(call("monitor_set_custom_metrics", {{"nodeId", 1}, {"customs", customs}}), "null");
  // Alpha (node 2) comes before beta (node 1), so the order follows the name, not the id or the
  // order of adding. Newly added nodes start paused, and without a live entry the status fields
  // are false or null.
  EXPECT_EQ(
      call("monitor_list"),
      R"([{"node_id":2,"name":"Alpha","host":"a.example","port":2222,"enabled_metrics":["cpu","mem","disk","load"],)"
      R"("custom_metrics":[],"paused":true,"connected":false,"last_error":null,"last_sample_ts":null,)"
      R"("outage_since_ms":null},)"
      R"({"node_id":1,"name":"beta","host":"b.example","port":22,"enabled_metrics":["net","net","x"],)"
      R"("custom_metrics":[{"id":"t1","name":"Temp","command":"cat /t","parse":"number","regex":null,)"
      R"("display":"value","unit":null}],"paused":true,"connected":false,"last_error":null,"last_sample_ts":null,)"
      R"("outage_since_ms":null}])");
  // A second add resets the lists.
  EXPECT_EQ(call("monitor_add", {{"nodeId", 1}}), "null");
  auto c = with_db([](vault::Database& db) { return read_monitor_config(db, 1); });
  ASSERT_TRUE(c);
  EXPECT_EQ(c->enabled_metrics, default_enabled_metrics());
  EXPECT_TRUE(c->custom_metrics.empty());

  // Unlike monitor_add, this command has no "node not found" answer of its own; an unknown node is
  // stopped by the database's foreign key, whose message is passed through.
  auto fk = app.call("monitor_set_metrics", Json{{"nodeId", 77}, {"metrics", Json::array()}});
  ASSERT_FALSE(fk);
  EXPECT_NE(fk.error().find("FOREIGN KEY"), std::string::npos) << fk.error();
  // The semicolon is outside the permitted characters, so the id is refused before anything is
  // stored.
  Json bad_id = customs;
  bad_id[0]["id"] = "x;reboot";
  EXPECT_EQ(call("monitor_set_custom_metrics", {{"nodeId", 1}, {"customs", bad_id}}),
            "ERR:invalid custom metric id `x;reboot`: use 1 to 32 letters, digits, '_' or '-'");
  // A missing field fails while the arguments are decoded, so the message names the argument and
  // the command. Only its beginning is compared.
  Json no_command = customs;
  no_command[0].erase("command");
  auto missing = call("monitor_set_custom_metrics", {{"nodeId", 1}, {"customs", no_command}});
  EXPECT_TRUE(
      missing.starts_with("ERR:invalid args `customs` for command `monitor_set_custom_metrics`: missing field "
                          "`command`"))
      << missing;
  EXPECT_EQ(call("monitor_set_custom_metrics", {{"nodeId", 5}, {"customs", Json::array()}}).substr(0, 4), "ERR:");

  // Removing a node that is already gone succeeds as well, so the command can be repeated.
  EXPECT_EQ(call("monitor_remove", {{"nodeId", 2}}), "null");
  EXPECT_EQ(call("monitor_remove", {{"nodeId", 2}}), "null");
  EXPECT_EQ(Json::parse(call("monitor_list")).size(), 1u);
}

TEST_F(MonitorProfile, RunControlWithoutLiveEntries) {
  // The loopback address keeps the connection attempts of a resumed node on this machine.
  sql("INSERT INTO servers (id, name, host, port, auth_type, username, password) VALUES "
      "(1, 'one', '127.0.0.1', 9, 'custom_pass', 'u', 'p')");
  // Resume needs a configuration row and fails without one. Pause accepts the same node but must
  // not create a row as a side effect, which the next read checks.
  EXPECT_EQ(call("monitor_resume", {{"nodeId", 1}}), "ERR:Node 1 is not in the monitor list");
  EXPECT_EQ(call("monitor_pause", {{"nodeId", 1}}), "null");
  EXPECT_FALSE(with_db([](vault::Database& db) { return read_monitor_config(db, 1); }));
  EXPECT_EQ(call("monitor_resume_all"), "null");
  EXPECT_EQ(call("monitor_add", {{"nodeId", 1}}), "null");
  EXPECT_EQ(call("monitor_pause_all"), "null");
  EXPECT_TRUE(with_db([](vault::Database& db) { return read_monitor_config(db, 1); })->paused);
  // Resuming does two things, both checked below: it clears the stored paused flag and puts an
  // entry for the node in the live map.
  EXPECT_EQ(call("monitor_resume", {{"nodeId", 1}}), "null");
  EXPECT_FALSE(with_db([](vault::Database& db) { return read_monitor_config(db, 1); })->paused);
  auto map = app.app.state<MonitorMap>();
  // The captured map lives in the lambda object, not in the coroutine frame. That temporary lasts
  // until the end of the full expression, so the capture stays valid while run() drives the
  // coroutine to its result.
  auto live = app.run(
      [map]() -> asio::awaitable<std::vector<MonitorStatus>> { co_return co_await monitor_snapshot_all(*map); }());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].node_id, 1);
  EXPECT_FALSE(live[0].paused);
  // Pause all and resume all keep the entry: a second resume starts no second task.
  EXPECT_EQ(call("monitor_pause_all"), "null");
  EXPECT_EQ(call("monitor_resume_all"), "null");
  live = app.run(
      [map]() -> asio::awaitable<std::vector<MonitorStatus>> { co_return co_await monitor_snapshot_all(*map); }());
  ASSERT_EQ(live.size(), 1u);
  EXPECT_FALSE(live[0].paused);
  // Closing the profile takes every entry out of the map.
  EXPECT_EQ(call("close_profile"), "null");
  live = app.run(
      [map]() -> asio::awaitable<std::vector<MonitorStatus>> { co_return co_await monitor_snapshot_all(*map); }());
  EXPECT_TRUE(live.empty());
}

TEST_F(MonitorProfile, SettingsCommands) {
  Json wanted = {{"interval_secs", 0},    {"connect_timeout_secs", 1}, {"poll_timeout_secs", 500},
                 {"outage_threshold", 0}, {"notify_on_outage", false}, {"beep_cooldown_secs", 5000}};
  const std::string bounded =
      R"({"interval_secs":1,"connect_timeout_secs":2,"poll_timeout_secs":120,"outage_threshold":1,)"
      R"("notify_on_outage":false,"beep_on_outage":false,"beep_cooldown_secs":600})";
  // The command answers with the bounded values, not the requested ones; the in-memory settings
  // and the stored row must then agree with that answer. The omitted beep_on_outage becomes false.
  EXPECT_EQ(call("monitor_set_settings", {{"newSettings", wanted}}), bounded);
  EXPECT_EQ(call("monitor_get_settings"), bounded);
  EXPECT_EQ(with_db([](vault::Database& db) { return load_monitor_settings(db); }),
            (MonitorSettings{1, 2, 120, 1, false, false, 600}));
  wanted["beep_cooldown_secs"] = 0;
  // The cooldown is the last field, so including the closing brace in the search proves the value
  // is exactly 0.
  EXPECT_NE(call("monitor_set_settings", {{"newSettings", wanted}}).find("\"beep_cooldown_secs\":0}"),
            std::string::npos);
  Json missing = wanted;
  missing.erase("notify_on_outage");
  EXPECT_EQ(call("monitor_set_settings", {{"newSettings", missing}}),
            "ERR:invalid args `newSettings` for command `monitor_set_settings`: missing field `notify_on_outage`");
}

TEST(MonitorCommands, StoredSettingsAdoptedOnlyWhileManagedAreDefaults) {
  TestApp app;
  ASSERT_TRUE(app.call("create_profile", Json{{"name", "first"}, {"password", "monitor-profile-pass"}}));
  {
    // The inner block releases the connection lock before the next command runs.
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    ASSERT_TRUE((**g)->exec(R"(INSERT INTO monitor_settings VALUES (1, '{"interval_secs":30,"connect_timeout_secs":10,)"
                            R"("poll_timeout_secs":8,"outage_threshold":3,"notify_on_outage":true}'))"));
  }
  // The managed settings are still the defaults (interval 5), so this first read adopts the stored
  // row and returns 30.
  EXPECT_EQ(Json::parse(app.call("monitor_get_settings", Json::object()).value())["interval_secs"], 30);
  {
    auto db = app.app.state<vault::DbState>();
    auto g = db->conn->lock();
    ASSERT_TRUE((**g)->exec(R"(UPDATE monitor_settings SET json = '{"interval_secs":40,"connect_timeout_secs":10,)"
                            R"("poll_timeout_secs":8,"outage_threshold":3,"notify_on_outage":true}')"));
  }
  // The managed interval is now 30 and no longer a default, so the row changed to 40 behind the
  // command's back is not picked up.
  EXPECT_EQ(Json::parse(app.call("monitor_get_settings", Json::object()).value())["interval_secs"], 30);
}

}  // namespace
}  // namespace tessaline::monitor
