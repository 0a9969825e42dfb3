#include "lib/record_readers.hpp"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Reads `args_json` as the command's arguments and the value under `key` as T.
template <class T>
Result<T> arg(std::string_view command, std::string_view key, std::string_view args_json) {
  return Args(std::string(command), Json::parse(args_json)).get<T>(key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

TEST(MirrorSpecArg, FormsDefaultsAndFaults) {
  struct Case {
    std::string spec;
    std::string error;  // the detail; empty when the input reads
  } cases[] = {
      {R"({"local":"/l","remote":"/r"})", ""},
      {R"(["/l","/r"])", ""},
      {R"(["/l"])", "invalid length 1, expected struct MirrorSpec with 5 elements"},
      {R"(["/l","/r",true,[],"local","extra"])", "invalid length 6, expected fewer elements in array"},
      {R"({"local":"/l","remote":"/r","soft_delete":"false"})", "invalid type: string \"false\", expected a boolean"},
      {R"({"local":"/l","remote":"/r","conflict_resolution":null})", "invalid type: null, expected a string"},
      // Names match exactly: camel case and capitals are unknown members, skipped.
      {R"({"Local":"/l","remote":"/r"})", "missing field `local`"},
      // Several faults: the first in byte order of the names, whatever order they were written.
      {R"({"remote":5,"local":"/l","excludes":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"excludes":["a",3],"local":"/l","remote":"/r"})", "invalid type: integer `3`, expected a string"},
      // Missing fields only once every present member is valid.
      {R"({"conflict_resolution":1,"remote":"/r"})", "invalid type: integer `1`, expected a string"},
      {R"("spec")", "invalid type: string \"spec\", expected struct MirrorSpec"},
      {R"(null)", "invalid type: null, expected struct MirrorSpec"},
      {R"(7.5)", "invalid type: floating point `7.5`, expected struct MirrorSpec"},
  };
  for (const auto& c : cases) {
    auto r = arg<MirrorSpec>("start_mirror", "spec", R"({"spec":)" + c.spec + "}");
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.spec << ": " << r.error();
      EXPECT_EQ(r->local, "/l");
      EXPECT_EQ(r->remote, "/r");
      EXPECT_TRUE(r->soft_delete);
      EXPECT_TRUE(r->excludes.empty());
      EXPECT_EQ(r->conflict_resolution, "local");
    } else {
      ASSERT_FALSE(r.has_value()) << c.spec;
      EXPECT_EQ(r.error(), invalid_args("spec", "start_mirror", c.error)) << c.spec;
    }
  }
  auto camel = arg<MirrorSpec>("start_mirror", "spec", R"({"spec":{"local":"a","remote":"b","softDelete":false}})");
  ASSERT_TRUE(camel.has_value());
  EXPECT_TRUE(camel->soft_delete);

  auto full = arg<MirrorSpec>("mirror_dry_run", "spec", R"({"spec":["a","b",false,["*.o","tmp"],"remote"]})");
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_FALSE(full->soft_delete);
  EXPECT_EQ(full->excludes, (std::vector<std::string>{"*.o", "tmp"}));
  EXPECT_EQ(full->conflict_resolution, "remote");
}

TEST(RecordArgs, MissingKeyAndBytesPayload) {
  Args args("start_tunnel", Json::object());
  EXPECT_EQ(parse_tunnel_spec_arg(args).error(),
            invalid_args("spec", "start_tunnel", "command start_tunnel missing required key spec"));
  EXPECT_EQ(parse_quick_auth_arg(Args::raw_bytes("save_quick_connect_node")).error(),
            invalid_args("auth", "save_quick_connect_node",
                         "command save_quick_connect_node expected a value for key auth but the IPC call used a "
                         "bytes payload"));
  EXPECT_FALSE(parse_optional_quick_auth_arg(Args::raw_bytes("initiate_connection")).has_value());
}

TEST(TunnelSpecArg, RemoteDefaultsAndTypeRequired) {
  auto ok = parse_tunnel_spec_arg(Args("start_tunnel", Json::parse(R"({"spec":{"type":"anything","local":"8080"}})")));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->type, "anything");
  EXPECT_EQ(ok->remote, "");
  auto missing = parse_tunnel_spec_arg(Args("start_tunnel", Json::parse(R"({"spec":{"local":"8080"}})")));
  EXPECT_EQ(missing.error(), invalid_args("spec", "start_tunnel", "missing field `type`"));
}

TEST(QuickAuthArg, PortRangeAndOptionalForm) {
  struct Case {
    std::string port;
    std::string error;
  } cases[] = {
      {"22", ""},
      {"0", ""},
      {"-1", ""},
      {"70000", ""},
      {"-2147483648", ""},
      {"2147483647", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"22.0", "invalid type: floating point `22.0`, expected i32"},
      {"\"22\"", "invalid type: string \"22\", expected i32"},
  };
  for (const auto& c : cases) {
    auto r = parse_quick_auth_arg(
        Args("save_quick_connect_node", Json::parse(R"({"auth":{"host":"h","username":"u","port":)" + c.port + "}}")));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.port << ": " << r.error();
      EXPECT_EQ(r->port, std::stoi(c.port));
    } else {
      EXPECT_EQ(r.error(), invalid_args("auth", "save_quick_connect_node", c.error)) << c.port;
    }
  }
  auto with_null =
      parse_quick_auth_arg(Args("save_quick_connect_node", Json::parse(R"({"auth":["h",22,"u",null,"KEY"]})")));
  ASSERT_TRUE(with_null.has_value()) << with_null.error();
  EXPECT_FALSE(with_null->password.has_value());
  EXPECT_EQ(with_null->private_key, "KEY");
  EXPECT_FALSE(with_null->passphrase.has_value());

  for (auto args : {R"({})", R"({"quickAuth":null})"}) {
    auto none = parse_optional_quick_auth_arg(Args("initiate_connection", Json::parse(args)));
    ASSERT_TRUE(none.has_value()) << args;
    EXPECT_FALSE(none->has_value());
  }
  auto empty = parse_optional_quick_auth_arg(Args("initiate_connection", Json::parse(R"({"quickAuth":{}})")));
  EXPECT_EQ(empty.error(), invalid_args("quickAuth", "initiate_connection", "missing field `host`"));
}

TEST(MonitorSettingsText, BoundariesAndDefaults) {
  const std::string head = R"({"interval_secs":5,"connect_timeout_secs":10,"poll_timeout_secs":8,)";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {head + R"("outage_threshold":3,"notify_on_outage":true})", ""},
      {head + R"("outage_threshold":4294967295,"notify_on_outage":true})", ""},
      {head + R"("outage_threshold":4294967296,"notify_on_outage":true})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 96"},
      {R"({"interval_secs":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 19"},
      {R"({"interval_secs":1.0})", "invalid type: floating point `1.0`, expected u64 at line 1 column 20"},
      {R"({"interval_secs":18446744073709551615,"interval_secs":1})",
       "duplicate field `interval_secs` at line 1 column 54"},
      {R"({"interval_secs":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 37"},
      {"{\n\"interval_secs\":1\n}", "missing field `connect_timeout_secs` at line 3 column 1"},
      {R"([5,10,8,3,true])", ""},
      {R"([5,10,8,3])", "invalid length 4, expected struct MonitorSettings with 7 elements at line 1 column 10"},
      {R"([5,10,8,3,true,false,10,1])", "trailing characters at line 1 column 25"},
      {R"([5,10,8,3,true,false,10,])", "trailing comma at line 1 column 25"},
      {R"("x")", "invalid type: string \"x\", expected struct MonitorSettings at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_monitor_settings(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_FALSE(r->beep_on_outage);
      EXPECT_EQ(r->beep_cooldown_secs, 10u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

TEST(StoredLists, EmptyTrailingAndElementFaults) {
  struct Case {
    std::string text;
    std::string error;
    std::size_t size = 0;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "", 0},
      {" [ ] \n", "", 0},
      {"[]a", "trailing characters at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"type":"L","local":"1"},["R","2","3"]])", "", 2},
      {R"([{"type":"L","local":"1"},["R"]])",
       "invalid length 1, expected struct TunnelSpec with 3 elements at line 1 column 31"},
      {R"([["L","1","2","3"]])", "trailing characters at line 1 column 15"},
      {R"([{"type":"L","local":"1","local":"2"}])", "duplicate field `local` at line 1 column 33"},
  };
  for (const auto& c : cases) {
    auto r = parse_tunnel_specs(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.size);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  auto tunnels = parse_tunnel_specs(R"([{"remote":"r","type":"L","local":"1"}])");
  ASSERT_TRUE(tunnels.has_value());
  EXPECT_EQ((*tunnels)[0].remote, "r");

  EXPECT_EQ(parse_string_list(R"(["cpu","mem"])").value(), (std::vector<std::string>{"cpu", "mem"}));
  EXPECT_EQ(parse_string_list(R"(["cpu",1])").error(),
            "invalid type: integer `1`, expected a string at line 1 column 8");
  EXPECT_EQ(parse_json_array(R"(["x",{"a":[1,null]},3.5])").value().size(), 3u);
}

TEST(CustomMetrics, ArrayFormCountsFieldPositions) {
  // Four texts: id, name, command, parse; regex defaults, so the missing field is display at 5.
  auto r = parse_custom_metrics(R"([["id","n","cmd","raw"]])");
  EXPECT_EQ(r.error(), "invalid length 5, expected struct CustomMetric with 7 elements at line 1 column 23");
  auto ok = parse_custom_metrics(R"([["id","n","cmd","raw",null,"gauge"],{"unit":"%","display":"d","parse":"p",)"
                                 R"x("command":"c","name":"n","id":"i","regex":"(\\d+)"}])x");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ((*ok)[0].display, "gauge");
  EXPECT_FALSE((*ok)[0].unit.has_value());
  EXPECT_EQ((*ok)[1].regex, "(\\d+)");
  EXPECT_EQ((*ok)[1].unit, "%");

  auto as_arg = parse_custom_metrics_arg(Args("monitor_set_custom_metrics", Json::parse(R"({"customs":[{"id":1}]})")));
  EXPECT_EQ(as_arg.error(),
            invalid_args("customs", "monitor_set_custom_metrics", "invalid type: integer `1`, expected a string"));
  auto wrong = parse_custom_metrics_arg(Args("monitor_set_custom_metrics", Json::parse(R"({"customs":[7]})")));
  EXPECT_EQ(wrong.error(), invalid_args("customs", "monitor_set_custom_metrics",
                                        "invalid type: integer `7`, expected struct CustomMetric"));
}

TEST(ApiErrorText, NothingRequired) {
  EXPECT_FALSE(parse_api_error("{}").value().error.has_value());
  auto r = parse_api_error(R"({"error":"BAD","message":"no","code":{"deep":[1]}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error, "BAD");
  EXPECT_EQ(r->message, "no");
  EXPECT_EQ(parse_api_error("[]").value().message, std::nullopt);
  EXPECT_EQ(parse_api_error("<html>").error(), "expected value at line 1 column 1");
  EXPECT_EQ(parse_api_error("3").error(), "invalid type: integer `3`, expected struct ApiError at line 1 column 1");
}

}  // namespace
}  // namespace tessaline
