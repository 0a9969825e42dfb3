// File transfers through the bridge over a slow link: a relay in front of the loopback sshd delays
// each direction by 10 ms (a 20 ms round trip), so the client keeps many reads and writes in
// flight under the one-chunk-at-a-time copy. None of that may show: the bytes land whole and in
// order, progress comes in whole chunks and in order, and a cancel stops at the next chunk.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "test_support/delay_relay.hpp"
#include "test_support/sftp_session_fixture.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSlowSession = "session-sftp-slow";
constexpr int kDelayMs = 10;
// The copy loop's chunk: progress and cancel points fall on its multiples.
constexpr std::uint64_t kChunk = 256 * 1024;
// What the relay lets through before it holds a direction in the cancel cases.
constexpr std::uint64_t kHeldAfter = 1024 * 1024;

// Bytes that no compression shrinks, the same for one seed.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class SftpSlowLink : public SftpSessionFixture {
 protected:
  SftpSlowLink() : SftpSessionFixture(kSlowSession), relay_(sshd_.port(), kDelayMs) {}

  void SetUp() override {
    ASSERT_TRUE(relay_.ready());
    SftpSessionFixture::SetUp();
  }
  std::uint16_t route_port() override { return relay_.port(); }

  std::string event_name() const { return std::string("sftp-transfer-") + kSlowSession; }
  std::vector<json> events_of(const json& id) {
    std::vector<json> out;
    for (auto& e : events_->all(event_name()))
      if (e["id"] == id) out.push_back(e);
    return out;
  }
  // The transfer's events once its final one has come through the stream (events can trail the
  // command's answer).
  std::vector<json> finished(const json& id) {
    for (int i = 0; i < 1500; ++i) {
      auto ev = events_of(id);
      if (!ev.empty() && ev.back()["status"] != "progress") return ev;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "transfer " << id << " never ended";
    return events_of(id);
  }
  // The nth transfer's id, from its first event.
  json id_of(std::size_t nth) {
    auto first = events_->wait(event_name(), nth);
    return first ? (*first)["id"] : json();
  }

  // Starts a transfer command on a thread of its own, holds the link after kHeldAfter bytes in
  // the given direction, cancels the transfer once the relay holds, lets the link go, and returns
  // the command's answer and the transfer's events.
  std::pair<json, std::vector<json>> cancel_while_held(const std::string& direction, const std::string& cmd, json args,
                                                       std::size_t nth) {
    relay_.hold(direction, kHeldAfter);
    json answer;
    std::thread transfer([&] { answer = call(cmd, std::move(args)); });
    auto id = id_of(nth);
    EXPECT_TRUE(relay_.wait_held(direction));
    EXPECT_EQ(invoke("sftp_cancel_transfer", {{"transferId", id}}), kOkNull);
    relay_.release(direction);
    transfer.join();
    return {answer, finished(id)};
  }

  DelayRelay relay_;
};

// The events of one finished transfer as the file pane reads them: the first "progress" at 0,
// then "progress" in whole chunks that never go back (or at the total, when the last short chunk
// comes a report interval after the one before), then one final event; the fixed fields the same
// throughout.
void expect_progress_in_order(const std::vector<json>& ev, const std::string& final_status, std::uint64_t total) {
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front()["status"], "progress");
  EXPECT_EQ(ev.front()["bytes"], 0);
  EXPECT_EQ(ev.back()["status"], final_status);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < ev.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i) + ": " + ev[i].dump());
    for (const char* fixed : {"id", "name", "kind", "total"}) EXPECT_EQ(ev[i][fixed], ev.front()[fixed]);
    EXPECT_EQ(ev[i]["total"], total);
    auto bytes = ev[i]["bytes"].get<std::uint64_t>();
    EXPECT_GE(bytes, last);
    EXPECT_LE(bytes, total);
    last = bytes;
    if (i + 1 < ev.size()) {
      EXPECT_EQ(ev[i]["status"], "progress");
      EXPECT_TRUE(bytes % kChunk == 0 || bytes == total) << bytes;
    }
  }
}

TEST_F(SftpSlowLink, TransfersLandWholeWithProgressInOrder) {
  // Not a whole number of chunks or requests, so the last short read and write count too.
  const std::string data = noise(12 * 1024 * 1024 + 4099, 7);
  write_text(local_ / "up.bin", data);
  const std::string remote = (remote_ / "up.bin").string();
  ASSERT_EQ(call("sftp_upload_file", {{"localPath", (local_ / "up.bin").string()}, {"remotePath", remote}}), kOkNull);
  EXPECT_TRUE(read_text(remote) == data);
  auto up = finished(id_of(0));
  expect_progress_in_order(up, "done", data.size());
  EXPECT_EQ(up.back()["bytes"], data.size());

  ASSERT_EQ(call("sftp_download_file", {{"remotePath", remote}, {"localPath", (local_ / "down.bin").string()}}),
            kOkNull);
  EXPECT_TRUE(read_text(local_ / "down.bin") == data);
  auto down = finished(id_of(up.size()));
  expect_progress_in_order(down, "done", data.size());
  EXPECT_EQ(down.back()["bytes"], data.size());
  // Nothing of the first transfer came after its final event.
  EXPECT_EQ(events_of(up.front()["id"]).size(), up.size());
}

TEST_F(SftpSlowLink, ACancelStopsAtTheNextChunkWithRequestsInFlight) {
  const std::uint64_t size = 32 * 1024 * 1024;
  const std::string data = noise(size, 11);
  remote_file(remote_ / "big.bin", data);
  write_text(local_ / "big-up.bin", data);

  // The download waits inside a chunk for bytes the relay holds back; once released, that chunk
  // is the last one copied, however many reads were already asked for.
  const fs::path down = local_ / "down" / "big.bin";
  fs::create_directories(down.parent_path());
  auto [answer, ev] = cancel_while_held(
      "down", "sftp_download_file", {{"remotePath", (remote_ / "big.bin").string()}, {"localPath", down.string()}}, 0);
  EXPECT_EQ(answer["err"], "cancelled");
  expect_progress_in_order(ev, "cancelled", size);
  auto copied = ev.back()["bytes"].get<std::uint64_t>();
  EXPECT_LE(copied, kHeldAfter + kChunk);
  EXPECT_EQ(copied % kChunk, 0u);
  EXPECT_TRUE(fs::is_empty(down.parent_path()));  // neither the file nor its partial copy stays

  // The upload's writes still in flight land before the remote file is closed: it holds exactly
  // the counted bytes, in order, and the rest never goes.
  const fs::path remote = remote_ / "big-up.bin";
  auto [up_answer, up] =
      cancel_while_held("up", "sftp_upload_file",
                        {{"localPath", (local_ / "big-up.bin").string()}, {"remotePath", remote.string()}}, ev.size());
  EXPECT_EQ(up_answer["err"], "cancelled");
  expect_progress_in_order(up, "cancelled", size);
  auto sent = up.back()["bytes"].get<std::uint64_t>();
  EXPECT_LT(sent, size);
  EXPECT_EQ(sent % kChunk, 0u);
  ASSERT_TRUE(fs::exists(remote));
  EXPECT_TRUE(read_text(remote) == data.substr(0, sent));

  // The session carries on after both.
  EXPECT_TRUE(call("sftp_list_dir", {{"path", remote_.string()}}).contains("ok"));
}

}  // namespace
}  // namespace tessaline::test
