/*
 * Checks the clock that stamps records and the ids that name records and devices. A stamp is text
 * made of milliseconds, counter and node with fixed-width numbers, so comparing texts orders them
 * by time. The packed form keeps the milliseconds above a 16-bit counter, and carrying and capping
 * are tested on it. The file tests work in temporary folders named after the process id, which
 * they clear before and after use.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sync/sync.hpp"
#include "test_support/refusing_random_source.hpp"
#include "test_support/umask_guard.hpp"

namespace tessaline::sync {
namespace {

std::uint64_t fixed_now() { return 1700000000000ull; }

TEST(HlcClock, TicksStrictlyAndCarriesTheCounterIntoTheMilliseconds) {
  auto clock = std::make_shared<HlcClock>("node", 0);
  // With time frozen, any progress has to come from the counter.
  clock->set_now_for_test(fixed_now);
  EXPECT_EQ(clock->tick(), "001700000000000:00000:node");
  EXPECT_EQ(clock->tick(), "001700000000000:00001:node");
  std::string last;
  for (int i = 2; i <= 65535; ++i) last = clock->tick();
  EXPECT_EQ(last, "001700000000000:65535:node");
  // The counter is at its 16-bit limit, so the next tick moves into the milliseconds although the
  // time source has not moved.
  EXPECT_EQ(clock->tick(), "001700000000001:00000:node");
}

TEST(HlcClock, SeedAndCatchUpAreCappedAtTenMinutesAhead) {
  std::uint64_t now = wall_clock_millis();
  // The seed lies an hour ahead, in plain milliseconds. The cap is relative to the moment of
  // construction, so the result is checked against clock readings from before and after it.
  auto clock = new_hlc_clock("n", now + 3600000);
  EXPECT_LE(clock->packed() >> 16, wall_clock_millis() + kClockSkewCapMs);
  EXPECT_GE(clock->packed() >> 16, now + kClockSkewCapMs);

  auto c2 = std::make_shared<HlcClock>("n", (fixed_now() << 16) | 7);
  c2->set_now_for_test(fixed_now);
  // A stamp older than the clock changes nothing.
  c2->catch_up("000000000000005:00000:x");
  EXPECT_EQ(c2->packed(), (fixed_now() << 16) | 7);
  c2->catch_up("999999999999999:00000:x");
  // The far future pulls the milliseconds up to the cap, while the counter keeps its 7.
  EXPECT_EQ(c2->packed(), ((fixed_now() + kClockSkewCapMs) << 16) | 7);
}

TEST(HlcStamps, ParseMillisAndSortAsText) {
  struct Case {
    const char* text;
    std::uint64_t ms;
  };
  // The milliseconds are the part before the first colon, or the whole text without one. A
  // negative, empty or non-numeric part gives 0, and so does the last case, whose 20 digits do not
  // fit into 64 bits.
  for (auto c : std::vector<Case>{{kBackfillStamp, 1},
                                  {"", 0},
                                  {"abc:1:2", 0},
                                  {"+5:0:0", 5},
                                  {"-5:0:0", 0},
                                  {"12345", 12345},
                                  {"+", 0},
                                  {"99999999999999999999:0:0", 0}}) {
    EXPECT_EQ(parse_hlc_millis(c.text), c.ms) << c.text;
  }
  EXPECT_LT(std::string(kZeroStamp), std::string(kBackfillStamp));
  EXPECT_LT(std::string(kBackfillStamp), format_hlc_stamp(wall_clock_millis() << 16, "0000000000000000"));
}

TEST(RecordIds, DerivedIdsAreStableAndPositional) {
  auto a = derive_record_uuid("servers", {"web", "10.0.0.1", "22", "root"});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a, derive_record_uuid("servers", {"web", "10.0.0.1", "22", "root"}));
  // A missing part still takes its place, so moving it gives another id. If all parts are missing
  // or empty, no id is derived.
  EXPECT_NE(derive_record_uuid("t", {std::nullopt, "x"}), derive_record_uuid("t", {"x", std::nullopt}));
  EXPECT_FALSE(derive_record_uuid("t", {std::nullopt, ""}).has_value());
  auto fresh = new_record_uuid();
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->size(), 32u);
  EXPECT_NE(fresh, new_record_uuid());
}

TEST(RecordIds, AFailedRandomSourceGivesNoRecordIdAndNoStoredNodeId) {
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-node-refused-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  // While this object lives, drawing random bytes fails.
  test::RefusingRandomSource refusing;
  const std::string failed = vault::kRandomSourceFailed;
  EXPECT_EQ(new_record_uuid().error(), failed);
  EXPECT_EQ(load_device_node_id({}).error(), failed);
  EXPECT_EQ(load_device_node_id(dir).error(), failed);
  // The failed draw must not leave a file behind that a later load would find.
  EXPECT_FALSE(std::filesystem::exists(dir / kDeviceFileName));
  // A stored id needs no draw.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / kDeviceFileName) << R"({"node_id":"kept"})";
  EXPECT_EQ(load_device_node_id(dir), "kept");
  std::filesystem::remove_all(dir);
}

TEST(DeviceNodeId, ReplacesUnusableFilesAndKeepsAGoodOne) {
  auto dir = std::filesystem::temp_directory_path() / ("tessaline-node-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto file = dir / kDeviceFileName;
  // An empty id, an id of the wrong type, a missing id, a non-object and text that is no JSON all
  // lead to a new id.
  for (const char* bad : {R"({"node_id":""})", R"({"node_id":5})", "{}", "[1]", "not json"}) {
    std::ofstream(file) << bad;
    auto id = load_device_node_id(dir);
    ASSERT_TRUE(id.has_value()) << bad;
    EXPECT_EQ(id->size(), 16u) << bad;
    EXPECT_EQ(load_device_node_id(dir), id) << "stored for the next open";
  }
  // A non-empty stored string is kept as it is, even when it lacks the 16 characters of a
  // generated id.
  std::ofstream(file) << R"({"node_id":"abc","other":1})";
  EXPECT_EQ(load_device_node_id(dir), "abc");
  EXPECT_EQ(load_device_node_id({})->size(), 16u);
  std::filesystem::remove_all(dir);
}

TEST(DeviceNodeId, FolderAndFileArePrivateWhateverTheUmask) {
  using test::mode_of;
  auto base = std::filesystem::temp_directory_path() / ("tessaline-node-modes-" + std::to_string(::getpid()));
  std::filesystem::remove_all(base);
  // With a umask of 0 the modes seen below are the ones the code asked for, not ones the
  // environment narrowed.
  test::UmaskGuard open_umask(0);
  auto dir = base / "data";
  auto id = load_device_node_id(dir);
  EXPECT_EQ(mode_of(base), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / kDeviceFileName), 0600u);
  EXPECT_EQ(load_device_node_id(dir), id);
  // A damaged file left open by an earlier version is replaced by a private one.
  std::filesystem::remove(dir / kDeviceFileName);
  std::ofstream(dir / kDeviceFileName) << "{}";
  ASSERT_EQ(mode_of(dir / kDeviceFileName), 0666u);
  (void)load_device_node_id(dir);
  EXPECT_EQ(mode_of(dir / kDeviceFileName), 0600u);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tessaline::sync
