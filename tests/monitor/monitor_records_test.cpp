/*
 * Feeds settings and custom metrics to their readers and compares the result, above all the exact
 * error wording, with fixed strings; for the writers it goes from filled records to exact JSON.
 * Records are read by two paths: from text, where an error ends in a line and column, and from an
 * already parsed command argument, where the error names the argument and the command instead. On
 * both paths a record may be an object or an array of its fields in a fixed order. The tests share
 * no state and can run in any order.
 */
#include "monitor/monitor_records.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "monitor/monitor_record_readers.hpp"
#include "monitor/monitor_row_readers.hpp"
#include "monitor/monitor_snapshots.hpp"
#include "test_support/record_args.hpp"
#include "test_support/row_table.hpp"

namespace tessaline::monitor {
namespace {

using test::invalid_args;

// The column is where reading stopped, often the last digit of the value: the head is 67
// characters, the threshold's name and colon take 19 more, and the ten digits of 4294967296 end at
// 96. A missing field is noticed at the closing brace. An integer of 2^64 no longer fits and is
// reported as floating point.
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
      // No accepted case gives the last two fields, so these are the defaults. This is also why an
      // array of five elements passes although the record has seven.
      EXPECT_FALSE(r->beep_on_outage);
      EXPECT_EQ(r->beep_cooldown_secs, 10u);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(MonitorSettingsText, SkippedMembersNestWithinTheLimit) {
  // The record's own object is level 1, so a skipped member may nest 126 more.
  auto skipped = parse_monitor_settings("{\"unknown\":" + nested(126) + ",\"interval_secs\":1}");
  // The complaint about a missing field shows that the nested value itself was skipped without
  // trouble. Column 282 is the end of the text: 11 characters up to the value, 252 brackets and 19
  // for the rest.
  EXPECT_EQ(skipped.error(), "missing field `connect_timeout_secs` at line 1 column 282");
  auto skipped_deep = parse_monitor_settings("{\"unknown\":" + nested(127) + "}");
  ASSERT_FALSE(skipped_deep.has_value());
  // One level more fails at the bracket that opens level 128, which is character 11 + 127 = 138,
  // before a closing bracket has been read.
  EXPECT_EQ(skipped_deep.error(), "recursion limit exceeded at line 1 column 138");
}

TEST(MonitorSettingsArg, ArrayFormLength) {
  // The length in the message is the position of the first element that is missing, counted from
  // 0, which for one element is also the array's length. No line or column follows, as the
  // argument was parsed before.
  EXPECT_EQ(parse_monitor_settings_arg(Args("cmd", Json::parse(R"({"newSettings":[1]})"))).error(),
            invalid_args("newSettings", "cmd", "invalid length 1, expected struct MonitorSettings with 7 elements"));
}

TEST(CustomMetrics, ArrayFormCountsFieldPositions) {
  // Four texts: id, name, command, parse; regex defaults, so the missing field is display at 5.
  auto r = parse_custom_metrics(R"([["id","n","cmd","raw"]])");
  EXPECT_EQ(r.error(), "invalid length 5, expected struct CustomMetric with 7 elements at line 1 column 23");
  // Objects may list their fields in any order. The second literal needs the x delimiter because
  // the pattern contains a parenthesis followed by a quote, which would end a plain raw string
  // early.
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

// The comparison is on the full text, so the order of the keys counts, and so does writing an
// absent optional as null where it could have been left out. The port is a signed number written
// as it stands, shown by -22.
TEST(MonitorRecordWriters, GoldenForms) {
  CustomMetric metric{"m1", "Load", "cat /proc/loadavg", "float", std::nullopt, "gauge", "%"};
  MonitorNode node{
      7, "web", "h", -22, {"cpu", "mem"}, {metric}, false, true, std::nullopt, 1700000000123ull, 1700000000999ull};
  const std::pair<std::string, std::string> cases[] = {
      {record_json(node),
       R"({"node_id":7,"name":"web","host":"h","port":-22,"enabled_metrics":["cpu","mem"],"custom_metrics":[)"
       R"({"id":"m1","name":"Load","command":"cat /proc/loadavg","parse":"float","regex":null,"display":"gauge",)"
       R"("unit":"%"}],"paused":false,"connected":true,"last_error":null,"last_sample_ts":1700000000123,)"
       R"("outage_since_ms":1700000000999})"},
      {record_json(MonitorSettings{}),
       R"({"interval_secs":5,"connect_timeout_secs":10,"poll_timeout_secs":8,"outage_threshold":3,)"
       R"("notify_on_outage":true,"beep_on_outage":false,"beep_cooldown_secs":10})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(MonitorRowReaders, IdCollectorOnNoRows) {
  test::RowTable d;
  auto none = d.prepare("SELECT id FROM t WHERE 0");
  EXPECT_TRUE(collect_monitored_node_ids(none.get()).empty());
}

TEST(MonitorSnapshots, EveryEntryCopied) {
  // The null pointers are deliberate input: the collector has to copy them as they are, neither
  // following a pointer nor leaving an entry out.
  std::map<std::int32_t, std::shared_ptr<MonitorEntry>> entries{{1, nullptr}, {2, nullptr}};
  EXPECT_EQ(collect_monitor_entries(entries).size(), 2u);
}

}  // namespace
}  // namespace tessaline::monitor
