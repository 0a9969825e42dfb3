#include "mirror/mirror_records.hpp"

#include <gtest/gtest.h>

#include "mirror/mirror_record_readers.hpp"
#include "mirror/mirror_response_encoders.hpp"
#include "test_support/record_args.hpp"

namespace tessaline::mirror {
namespace {

using test::arg;
using test::invalid_args;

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

TEST(MirrorRecordWriters, GoldenForms) {
  MirrorInfo mirror{"mir-1-1", "s", "/l", "/r", "idle", 1, 2, 3, 4, 5, 6, 7, 1700000000123, std::nullopt};
  const std::pair<std::string, std::string> cases[] = {
      {record_json(mirror),
       R"({"id":"mir-1-1","session_id":"s","local":"/l","remote":"/r","state":"idle","queue_depth":1,"uploaded":2,)"
       R"("downloaded":3,"deleted":4,"scanned":5,"transfer_total":6,"transfer_done":7,"last_event_ms":1700000000123,)"
       R"("error":null})"},
      {record_json(MirrorLogEntry{"mir-1", ~u128(0), "info", "upload", "/x", std::nullopt}),
       R"({"mirror_id":"mir-1","ts_ms":340282366920938463463374607431768211455,"level":"info","event":"upload",)"
       R"("path":"/x","message":null})"},
      {record_json(DryRunPlan{{MirrorPlanEntry{"/a", 5, "upload-new"}}, 5}),
       R"({"entries":[{"path":"/a","size":5,"action":"upload-new"}],"total_bytes":5})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(MirrorResponseEncoders, ListsAndTotals) {
  EXPECT_EQ(encode_mirror_list_response({}).value(), "[]");
  EXPECT_EQ(saturating_total_bytes({{"a", 18446744073709551615ull, "upload-new"}, {"b", 2, "upload-new"}}),
            18446744073709551615ull);
}

}  // namespace
}  // namespace tessaline::mirror
