#include "lib/record_writers.hpp"

#include <gtest/gtest.h>

#include "lib/response_encoders.hpp"

namespace tessaline {
namespace {

TEST(RecordWriters, GoldenForms) {
  CustomMetric metric{"m1", "Load", "cat /proc/loadavg", "float", std::nullopt, "gauge", "%"};
  MonitorNode node{7, "web", "h", -22, {"cpu", "mem"}, {metric}, false, true, std::nullopt, 1700000000123ull};
  MirrorInfo mirror{"mir-1-1", "s", "/l", "/r", "idle", 1, 2, 3, 4, 5, 6, 7, 1700000000123, std::nullopt};
  TunnelInfo tunnel{"tun-1-1", "s", "local", "127.0.0.1:8080",        "db:5432", "running",
                    "boom",    3,   1,       18446744073709551615ull, 0};
  const std::pair<std::string, std::string> cases[] = {
      {record_json(RemoteFileEntry{"a", "/a"}),
       R"({"name":"a","path":"/a","is_dir":false,"size":0,"permissions":null,"uid":null,"gid":null,"modified":null})"},
      {record_json(RemoteFileEntry{"d", "/d", true, 4096, 040755, 0, 4294967295u, 1700000000}),
       R"({"name":"d","path":"/d","is_dir":true,"size":4096,"permissions":16877,"uid":0,"gid":4294967295,)"
       R"("modified":1700000000})"},
      {record_json(LocalFileEntry{"f", "/f", false, 1, std::nullopt}),
       R"({"name":"f","path":"/f","is_dir":false,"size":1,"modified":null})"},
      {record_json(QuickDir{"Home", "/home/u"}), R"({"label":"Home","path":"/home/u"})"},
      {record_json(SshConfigHost{"web", "10.0.0.1", 65535, "root", "~/.ssh/id", std::nullopt}),
       R"({"host_alias":"web","hostname":"10.0.0.1","port":65535,"user":"root","identity_file":"~/.ssh/id",)"
       R"("proxy_jump":null})"},
      {record_json(node),
       R"({"node_id":7,"name":"web","host":"h","port":-22,"enabled_metrics":["cpu","mem"],"custom_metrics":[)"
       R"({"id":"m1","name":"Load","command":"cat /proc/loadavg","parse":"float","regex":null,"display":"gauge",)"
       R"("unit":"%"}],"paused":false,"connected":true,"last_error":null,"last_sample_ts":1700000000123})"},
      {record_json(MonitorSettings{}),
       R"({"interval_secs":5,"connect_timeout_secs":10,"poll_timeout_secs":8,"outage_threshold":3,)"
       R"("notify_on_outage":true,"beep_on_outage":false,"beep_cooldown_secs":10})"},
      {record_json(mirror),
       R"({"id":"mir-1-1","session_id":"s","local":"/l","remote":"/r","state":"idle","queue_depth":1,"uploaded":2,)"
       R"("downloaded":3,"deleted":4,"scanned":5,"transfer_total":6,"transfer_done":7,"last_event_ms":1700000000123,)"
       R"("error":null})"},
      {record_json(MirrorLogEntry{"mir-1", ~u128(0), "info", "upload", "/x", std::nullopt}),
       R"({"mirror_id":"mir-1","ts_ms":340282366920938463463374607431768211455,"level":"info","event":"upload",)"
       R"("path":"/x","message":null})"},
      {record_json(tunnel),
       R"({"id":"tun-1-1","session_id":"s","kind":"local","listen_addr":"127.0.0.1:8080","target":"db:5432",)"
       R"("state":"running","error":"boom","conns_total":3,"conns_active":1,"bytes_in":18446744073709551615,)"
       R"("bytes_out":0})"},
      {record_json(TunnelLogEntry{"tun-1", 0, "warn", "conn", std::nullopt, "1.2.3.4:5", "m"}),
       R"({"tunnel_id":"tun-1","ts_ms":0,"level":"warn","event":"conn","target":null,"peer":"1.2.3.4:5","message":"m"})"},
      {record_json(TunnelSpec{"local", "8080", "db:5432"}), R"({"type":"local","local":"8080","remote":"db:5432"})"},
      {record_json(SyncRecord{"u", "servers", "s", false, std::nullopt}),
       R"({"uuid":"u","entity_type":"servers","updated_at":"s","deleted":false})"},
      {record_json(SyncRecord{"u", "servers", "s", true, "b"}),
       R"({"uuid":"u","entity_type":"servers","updated_at":"s","deleted":true,"blob":"b"})"},
      {record_json(SyncStats{3, 0, {}, std::nullopt}),
       R"({"total_records":3,"vault_bytes":0,"recent_edits":[],"diff":null})"},
      {record_json(SyncStats{1, 2, {RecentEdit{"a", "", "t"}}, SyncDiff{1, 2, 3, {"x"}}}),
       R"({"total_records":1,"vault_bytes":2,"recent_edits":[{"name":"a","edited_by":"","updated_at":"t"}],)"
       R"("diff":{"in_sync":1,"needs_push":2,"needs_pull":3,"out_of_sync_nodes":["x"]}})"},
      {record_json(SyncResult{}), R"({"pushed":0,"pulled":0})"},
      {record_json(IdentityStatus{true, false, std::nullopt}),
       R"({"exists_on_server":true,"unlocked":false,"public_key":null})"},
      {record_json(ShareStatus{"p", std::nullopt, std::nullopt, false, true, "e@x"}),
       R"({"profile":"p","share_id":null,"role":null,"identity_unlocked":false,"signed_in":true,"email":"e@x"})"},
      {record_json(ShareInfo{"s", "n", "owner", "active", "o@x"}),
       R"({"share_id":"s","name":"n","role":"owner","status":"active","owner_email":"o@x"})"},
      {record_json(MemberInfo{-5, "e", "r", "s"}), R"({"user_id":-5,"email":"e","role":"r","status":"s"})"},
      {record_json(SyncProfileInfo{"p", "n", 9, 8, "t"}),
       R"({"profile":"p","name":"n","records":9,"live_records":8,"last_updated":"t"})"},
      {record_json(ProbeResult{"d", true, 12}), R"({"data":"d","truncated":true,"exec_ms":12})"},
      {record_json(RemoteCommandResult{false, -1, "o", "e", true}),
       R"({"success":false,"exit_code":-1,"stdout":"o","stderr":"e","used_sudo":true})"},
      {record_json(UpdateCheckResult{"0.3.8", std::nullopt, false, std::nullopt}),
       R"({"current":"0.3.8","latest":null,"has_update":false,"release_url":null})"},
      {record_json(DockerDataResult{true, "[]", false}), R"({"success":true,"data":"[]","used_sudo":false})"},
      {record_json(DockerOutputResult{true, "ok", false}), R"({"success":true,"output":"ok","used_sudo":false})"},
      {record_json(DryRunPlan{{MirrorPlanEntry{"/a", 5, "upload-new"}}, 5}),
       R"({"entries":[{"path":"/a","size":5,"action":"upload-new"}],"total_bytes":5})"},
      {record_json(DirListing{"/", {}}), R"({"current_path":"/","entries":[]})"},
      {record_json(ShareIdResult{"s"}) + record_json(RoleResult{"r"}) + record_json(EmailResult{"e"}),
       R"({"share_id":"s"}{"role":"r"}{"email":"e"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecordWriters, StringEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"q\"b\\t\tn\nr\rf\fb\bx", R"("q\"b\\t\tn\nr\rf\fb\bx")"},
      {std::string("\x01\x1f\x7f/", 4), "\"\\u0001\\u001f\x7f/\""},
      {std::string("nul\0", 4), R"("nul\u0000")"},
      {"Grüße 日本 😀", "\"Grüße 日本 😀\""},
      // Bytes that are not UTF-8 are replaced, so the output stays valid JSON.
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xe6\x97", "\"\xEF\xBF\xBD\""},                              // a truncated sequence is one replacement
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // an encoded surrogate
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // an overlong form
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    append_json_string(out, in);
    EXPECT_EQ(out, want);
    EXPECT_NO_THROW((void)Json::parse(out)) << out;
  }
}

TEST(RecordWriters, OutOfSyncNodesAreCapped) {
  SyncDiff diff;
  for (int i = 0; i < 30; ++i) diff.out_of_sync_nodes.push_back("n" + std::to_string(i));
  auto j = Json::parse(record_json(diff));
  EXPECT_EQ(j["out_of_sync_nodes"].size(), kMaxOutOfSyncNodes);
  EXPECT_EQ(j["out_of_sync_nodes"][19], "n19");
}

TEST(ResponseEncoders, ListsAndRows) {
  EXPECT_EQ(encode_quick_dirs_response({}).value(), "[]");
  EXPECT_EQ(encode_mirror_list_response({}).value(), "[]");
  EXPECT_EQ(encode_tunnel_list_response({}).value(), "[]");
  EXPECT_EQ(encode_string_list_response({"a", "b\""}).value(), R"(["a","b\""])");
  EXPECT_EQ(serialize_sync_result({}).value(), R"({"pushed":0,"pulled":0})");
  // Generic rows go out with their keys in ascending byte order, whatever order they were built in.
  Json row;
  row["id"] = 1;
  row["host"] = "h";
  row["autostart"] = false;
  row["auth_type"] = "password";
  row["bad"] = std::string("\xff");
  EXPECT_EQ(encode_json_list_response({row, Json::object()}).value(),
            "[{\"auth_type\":\"password\",\"autostart\":false,\"bad\":\"\xEF\xBF\xBD\",\"host\":\"h\",\"id\":1},{}]");
  EXPECT_EQ(saturating_total_bytes({{"a", 18446744073709551615ull, "upload-new"}, {"b", 2, "upload-new"}}),
            18446744073709551615ull);
}

}  // namespace
}  // namespace tessaline
