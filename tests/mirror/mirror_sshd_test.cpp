// Mirrors of a real session on the loopback sshd: the dry run against what the worker then does,
// the initial sync both ways on nested trees, changes made while watching (new files, a rename, a
// delete into the trash folder, a folder moved in, excluded files), hard deletes, the "remote"
// conflict rule, a stop in the middle of a transfer, and the session's end stopping its mirrors.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "test_support/ssh_fixtures.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

class Mirrors : public ::testing::Test {
 public:
  static void SetUpTestSuite() { sshd_ = new SshdServer(); }
  static void TearDownTestSuite() { delete sshd_; }

 protected:
  void SetUp() override {
    ASSERT_EQ(app_.call("create_profile", Json{{"name", "mirror"}, {"password", "mirror-profile-pass"}}).value(),
              "null");
    Json quick{
        {"host", "127.0.0.1"}, {"port", sshd_->port()}, {"username", sshd_->user()}, {"password", sshd_->password()}};
    ASSERT_EQ(
        app_.call("initiate_connection", Json{{"sessionId", sid_}, {"serverId", 0}, {"quickAuth", quick}}).value(),
        "null");
    auto prompt = wait_event("fingerprint-prompt-" + sid_);
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(app_.call("verify_fingerprint_response", Json{{"nonce", (*prompt)["nonce"]}, {"accepted", true}}));
    ASSERT_TRUE(wait_event("connection-success-" + sid_));
    passwd* pw = ::getpwnam(sshd_->user().c_str());
    ASSERT_TRUE(pw);
    uid_ = pw->pw_uid;
    gid_ = pw->pw_gid;
    remote_ = fs::path(pw->pw_dir) / ("mirror-" + random_text(8));
    fs::create_directories(remote_);
    own(remote_);
    local_ = make_temp_dir("mirror-sshd-local");
  }
  void TearDown() override {
    (void)app_.call("disconnect_session", Json{{"sessionId", sid_}});
    std::error_code ec;
    fs::remove_all(remote_, ec);
    fs::remove_all(local_, ec);
  }

  static SshdServer* sshd_;

  void own(const fs::path& p) {
    ASSERT_EQ(::lchown(p.c_str(), uid_, gid_), 0);
    if (fs::is_directory(p) && !fs::is_symlink(p)) {
      for (auto& e : fs::recursive_directory_iterator(p)) ASSERT_EQ(::lchown(e.path().c_str(), uid_, gid_), 0);
    }
  }
  void remote_file(const std::string& rel, const std::string& text) {
    fs::create_directories((remote_ / rel).parent_path());
    write_text(remote_ / rel, text);
    own(remote_);
  }
  void local_file(const std::string& rel, const std::string& text) {
    fs::create_directories((local_ / rel).parent_path());
    write_text(local_ / rel, text);
  }

  Json spec(bool soft_delete = true, std::vector<std::string> excludes = {}, std::string rule = "") {
    Json s{
        {"local", local_.string()}, {"remote", remote_.string()}, {"soft_delete", soft_delete}, {"excludes", excludes}};
    if (!rule.empty()) s["conflict_resolution"] = rule;
    return s;
  }

  std::optional<Json> wait_event(const std::string& name) {
    std::optional<Json> found;
    app_.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (const auto& [n, p] : list)
            if (n == name) {
              found = Json::parse(p);
              return true;
            }
          return false;
        },
        kLimit);
    return found;
  }

  std::vector<Json> events_named(const std::string& name) {
    std::vector<Json> out;
    for (const auto& [n, p] : app_.events.snapshot())
      if (n == name) out.push_back(Json::parse(p));
    return out;
  }

  // Waits for a log line of the mirror with that event and path.
  bool wait_log(const std::string& id, const std::string& event, const std::string& path) {
    bool seen = app_.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (const auto& [n, p] : list) {
            if (n != "mirror-log-" + sid_) continue;
            auto j = Json::parse(p);
            if (j["mirror_id"] == id && j["event"] == event && j["path"] == path) return true;
          }
          return false;
        },
        kLimit);
    if (!seen) {
      for (auto& j : logs_of(id)) ADD_FAILURE() << "log: " << j.dump();
    }
    return seen;
  }

  // Waits for the mirror's update event in that state; answers the record.
  std::optional<Json> wait_state(const std::string& id, const std::string& state) {
    std::optional<Json> found;
    app_.events.wait_until(
        [&](const RecordingEvents::Events& list) {
          for (const auto& [n, p] : list) {
            if (n != "mirror-update-" + sid_) continue;
            auto j = Json::parse(p);
            if (j["id"] == id && j["state"] == state) {
              found = j;
              return true;
            }
          }
          return false;
        },
        kLimit);
    return found;
  }

  std::vector<Json> logs_of(const std::string& id) {
    std::vector<Json> out;
    for (auto& j : events_named("mirror-log-" + sid_))
      if (j["mirror_id"] == id) out.push_back(j);
    return out;
  }

  std::string start(const Json& s) {
    auto r = app_.call("start_mirror", Json{{"sessionId", sid_}, {"spec", s}});
    if (!r) return "ERR:" + r.error();
    return Json::parse(*r).get<std::string>();
  }

  std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) {
      auto rel = fs::relative(e.path(), root).string();
      out.insert(e.is_directory() ? rel + "/" : rel + "=" + read_text(e.path()));
    }
    return out;
  }

  TestApp app_;
  const std::string sid_ = "mirror-session";
  fs::path remote_;
  fs::path local_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};
SshdServer* Mirrors::sshd_ = nullptr;

TEST_F(Mirrors, DryRunShowsThePlanTheWorkerCarriesOutThenWatchingCarriesLocalChanges) {
  local_file("a/b/c.txt", "nested local");
  local_file("top.txt", "top");
  local_file("shared.txt", "local side wins");
  remote_file("r/x/y.txt", "nested remote");
  remote_file("shared.txt", "remote side");
  const auto local_before = tree(local_);
  const auto remote_before = tree(remote_);

  auto dry = app_.call("mirror_dry_run", Json{{"sessionId", sid_}, {"spec", spec(true, {"*.log"})}});
  ASSERT_TRUE(dry) << dry.error();
  auto plan = Json::parse(*dry);
  std::set<std::string> planned;
  for (auto& e : plan["entries"]) planned.insert(e["action"].get<std::string>() + " " + e["path"].get<std::string>());
  EXPECT_EQ(planned, (std::set<std::string>{"upload-new a/b/c.txt", "upload-new top.txt", "upload-modified shared.txt",
                                            "download-new r/x/y.txt"}));
  EXPECT_EQ(plan["total_bytes"], 12 + 3 + 15 + 13);
  EXPECT_EQ(tree(local_), local_before) << "the dry run changes nothing";
  EXPECT_EQ(tree(remote_), remote_before);
  EXPECT_TRUE(events_named("mirror-update-" + sid_).empty());

  const std::string id = start(spec(true, {"*.log"}));
  ASSERT_TRUE(id.starts_with("mir-")) << id;
  auto watching = wait_state(id, "watching");
  ASSERT_TRUE(watching);
  EXPECT_EQ((*watching)["transfer_total"], 4);
  EXPECT_EQ((*watching)["transfer_done"], 4);
  EXPECT_EQ((*watching)["uploaded"], 3);
  EXPECT_EQ((*watching)["downloaded"], 1);
  EXPECT_EQ((*watching)["error"], nullptr);
  // What the worker did is what the dry run showed.
  std::set<std::string> done;
  for (auto& j : logs_of(id)) {
    if (j["event"] == "upload" || j["event"] == "download") {
      std::string message = j["message"];
      done.insert(message.substr(0, message.find(' ')) + " " + j["path"].get<std::string>());
    }
  }
  EXPECT_EQ(done, planned);
  EXPECT_EQ(read_text(remote_ / "a/b/c.txt"), "nested local");
  EXPECT_EQ(read_text(remote_ / "shared.txt"), "local side wins");
  EXPECT_EQ(read_text(local_ / "r/x/y.txt"), "nested remote");
  auto states = events_named("mirror-update-" + sid_);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front()["state"], "starting");
  EXPECT_EQ(logs_of(id).front()["event"], "start");
  EXPECT_EQ(logs_of(id).front()["message"], "Mirror starting \xE2\x86\x92 " + remote_.string());

  // A new file, then a rename and a delete: the old names go to the trash folder.
  local_file("fresh.txt", "fresh");
  ASSERT_TRUE(wait_log(id, "upload", "fresh.txt"));
  EXPECT_EQ(read_text(remote_ / "fresh.txt"), "fresh");
  fs::rename(local_ / "top.txt", local_ / "renamed.txt");
  ASSERT_TRUE(wait_log(id, "upload", "renamed.txt"));
  ASSERT_TRUE(wait_log(id, "soft-delete", "top.txt"));
  fs::remove(local_ / "a/b/c.txt");
  ASSERT_TRUE(wait_log(id, "soft-delete", "a/b/c.txt"));
  EXPECT_EQ(read_text(remote_ / "renamed.txt"), "top");
  EXPECT_FALSE(fs::exists(remote_ / "top.txt"));
  EXPECT_FALSE(fs::exists(remote_ / "a/b/c.txt"));
  std::set<std::string> trashed;
  for (auto& e : fs::recursive_directory_iterator(remote_ / ".tessaline-trash"))
    if (e.is_regular_file()) trashed.insert(e.path().filename().string() + "=" + read_text(e.path()));
  EXPECT_EQ(trashed, (std::set<std::string>{"top.txt=top", "c.txt=nested local"}));

  // A folder with contents moved in goes over whole, not as an empty folder.
  const fs::path outside = make_temp_dir("mirror-outside");
  fs::create_directories(outside / "pack/inner/deep");
  write_text(outside / "pack/one.txt", "one");
  write_text(outside / "pack/inner/deep/two.txt", "two");
  fs::rename(outside / "pack", local_ / "pack");
  fs::remove_all(outside);
  ASSERT_TRUE(wait_log(id, "upload", "pack/inner/deep/two.txt"));
  ASSERT_TRUE(wait_log(id, "upload", "pack/one.txt"));
  EXPECT_EQ(read_text(remote_ / "pack/inner/deep/two.txt"), "two");

  // Excluded files and our own leftovers stay local; a later file shows the watch has moved past them.
  local_file("skip.log", "x");
  local_file("notes.tmp", "x");
  local_file("half.bin.tessaline-tmp", "x");
  local_file("after.txt", "after");
  ASSERT_TRUE(wait_log(id, "upload", "after.txt"));
  for (auto name : {"skip.log", "notes.tmp", "half.bin.tessaline-tmp"})
    EXPECT_FALSE(fs::exists(remote_ / name)) << name;

  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
  auto updates = events_named("mirror-update-" + sid_);
  bool queued = false;
  for (auto& j : updates) queued = queued || j["queue_depth"].get<int>() > 0;
  EXPECT_TRUE(queued) << "changed paths are counted while they wait";
  auto last = updates.back();
  EXPECT_EQ(last["state"], "stopped");
  EXPECT_EQ(last["queue_depth"], 0);
  EXPECT_GE(last["deleted"].get<int>(), 2);
  EXPECT_EQ(logs_of(id).back()["event"], "stopped");
  EXPECT_EQ(app_.call("list_mirrors", Json{{"sessionId", sid_}}).value(), "[]");
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).error(), "no mirror " + id);
}

TEST_F(Mirrors, TemporaryFilesOfCutOffUploadsGoToTheTrashUnlessTheyAreTheOnlyCopy) {
  local_file("doc.txt", "same");
  remote_file("doc.txt", "same");
  remote_file("doc.txt.tessaline-tmp", "half written");
  local_file("again.txt", "new");
  remote_file("again.txt.tessaline-tmp", "old copy");
  remote_file("sub/deep/gone.bin.tessaline-tmp", "only copy");
  remote_file(".tessaline-trash/1/earlier.txt.tessaline-tmp", "already aside");
  remote_file("skip.log.tessaline-tmp", "not the mirror's");

  const std::string id = start(spec(true, {"*.log"}));
  ASSERT_TRUE(wait_state(id, "watching"));
  // What lies in the trash folder of this start, by its place below the remote root.
  auto trashed = [&] {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(remote_ / ".tessaline-trash")) {
      auto rel = fs::relative(e.path(), remote_ / ".tessaline-trash").string();
      if (e.is_regular_file() && !rel.starts_with("1/"))
        out.insert(rel.substr(rel.find('/') + 1) + "=" + read_text(e.path()));
    }
    return out;
  };
  EXPECT_EQ(trashed(),
            (std::set<std::string>{"doc.txt.tessaline-tmp=half written", "again.txt.tessaline-tmp=old copy"}));
  EXPECT_EQ(read_text(remote_ / "doc.txt"), "same");
  EXPECT_EQ(read_text(remote_ / "again.txt"), "new");
  EXPECT_EQ(read_text(remote_ / "sub/deep/gone.bin.tessaline-tmp"), "only copy");
  EXPECT_EQ(read_text(remote_ / ".tessaline-trash/1/earlier.txt.tessaline-tmp"), "already aside");
  EXPECT_EQ(read_text(remote_ / "skip.log.tessaline-tmp"), "not the mirror's");
  std::set<std::string> told;
  for (auto& j : logs_of(id))
    if (j["event"].get<std::string>().starts_with("stale-temp-"))
      told.insert(j["event"].get<std::string>() + " " + j["path"].get<std::string>());
  EXPECT_EQ(told,
            (std::set<std::string>{"stale-temp-trash doc.txt.tessaline-tmp", "stale-temp-trash again.txt.tessaline-tmp",
                                   "stale-temp-kept sub/deep/gone.bin.tessaline-tmp"}));

  // The file the kept one stood in for comes back: the kept copy goes aside before the upload.
  local_file("sub/deep/gone.bin", "back again");
  ASSERT_TRUE(wait_log(id, "upload", "sub/deep/gone.bin"));
  EXPECT_EQ(read_text(remote_ / "sub/deep/gone.bin"), "back again");
  EXPECT_FALSE(fs::exists(remote_ / "sub/deep/gone.bin.tessaline-tmp"));
  EXPECT_TRUE(trashed().contains("sub/deep/gone.bin.tessaline-tmp=only copy"));
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
}

TEST_F(Mirrors, HardDeletesAndTheRemoteRule) {
  local_file("keep/doc.txt", "local doc");
  remote_file("keep/doc.txt", "remote doc, longer");
  local_file("gone/one.txt", "1");
  local_file("gone/sub/two.txt", "2");
  const std::string id = start(spec(false, {}, "remote"));
  ASSERT_TRUE(wait_state(id, "watching"));
  EXPECT_EQ(read_text(local_ / "keep/doc.txt"), "remote doc, longer") << "the remote side won";
  ASSERT_TRUE(fs::exists(remote_ / "gone/sub/two.txt"));

  // A whole folder removed: its files, then the emptied folders, leave the server.
  fs::remove_all(local_ / "gone");
  ASSERT_TRUE(wait_log(id, "delete", "gone"));
  EXPECT_FALSE(fs::exists(remote_ / "gone"));
  EXPECT_FALSE(fs::exists(remote_ / ".tessaline-trash"));
  // Gone on both sides already: still a delete.
  local_file("brief.txt", "b");
  ASSERT_TRUE(wait_log(id, "upload", "brief.txt"));
  fs::remove(remote_ / "brief.txt");
  fs::remove(local_ / "brief.txt");
  ASSERT_TRUE(wait_log(id, "delete", "brief.txt"));
  // Editing after the initial sync always uploads, whatever the rule.
  write_text(local_ / "keep/doc.txt", "edited locally");
  ASSERT_TRUE(wait_log(id, "upload", "keep/doc.txt"));
  EXPECT_EQ(read_text(remote_ / "keep/doc.txt"), "edited locally");
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
}

TEST_F(Mirrors, StoppingMidTransferLeavesNoPartialTarget) {
  constexpr std::size_t kBig = 96u << 20;
  std::string big(kBig, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  local_file("big.bin", big);
  const std::string id = start(spec());
  ASSERT_TRUE(wait_state(id, "initial-sync"));
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
  // Stopped in the middle or just after the end: never a part under the final name.
  if (fs::exists(remote_ / "big.bin")) {
    EXPECT_EQ(read_text(remote_ / "big.bin"), big);
  }
  EXPECT_FALSE(fs::exists(remote_ / "big.bin.tessaline-tmp"));
  EXPECT_EQ(events_named("mirror-update-" + sid_).back()["state"], "stopped");
}

TEST_F(Mirrors, RefusalsAndTheSessionsEnd) {
  EXPECT_EQ(app_.call("start_mirror", Json{{"sessionId", "nobody"}, {"spec", spec()}}).error(),
            "Session not connected");
  EXPECT_EQ(
      app_.call("mirror_dry_run", Json{{"sessionId", "nobody"}, {"spec", {{"local", "/nowhere"}, {"remote", "/"}}}})
          .error(),
      "Session not connected");
  local_file("plain.txt", "x");
  const std::string file = (local_ / "plain.txt").string();
  EXPECT_EQ(app_.call("start_mirror", Json{{"sessionId", sid_}, {"spec", {{"local", file}, {"remote", "/"}}}}).error(),
            "local path not a directory: " + file);
  EXPECT_EQ(
      app_.call("mirror_dry_run", Json{{"sessionId", sid_}, {"spec", {{"local", file}, {"remote", "/"}}}}).error(),
      "local path not a directory: " + file);
  EXPECT_TRUE(events_named("mirror-update-" + sid_).empty());
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", "mir-1-1"}}).error(), "no mirror mir-1-1");

  // In step: an empty plan goes straight to watching.
  fs::remove(local_ / "plain.txt");
  const std::string id = start(spec());
  auto watching = wait_state(id, "watching");
  ASSERT_TRUE(watching);
  EXPECT_EQ((*watching)["transfer_total"], 0);
  for (auto& j : events_named("mirror-update-" + sid_)) EXPECT_NE(j["state"], "initial-sync");
  bool reported = false;
  for (auto& j : logs_of(id))
    reported = reported || (j["event"] == "scan-done" && j["message"] == "scanned 0 files, 0 to transfer (0 bytes)");
  EXPECT_TRUE(reported);
  auto listed = Json::parse(app_.call("list_mirrors", Json{{"sessionId", nullptr}}).value());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  // Ending the session ends its mirrors.
  EXPECT_EQ(app_.call("disconnect_session", Json{{"sessionId", sid_}}).value(), "null");
  EXPECT_EQ(app_.call("list_mirrors", Json::object()).value(), "[]");
  EXPECT_EQ(events_named("mirror-update-" + sid_).back()["state"], "stopped");
}

// What the watch meets in a hostile local folder: names that would leave the remote root, links,
// and at last the loss of the local root itself, which must not empty the remote copy.
TEST_F(Mirrors, WatchedChangesStayInsideTheRemoteRoot) {
  local_file("keep.txt", "keep");
  const std::string id = start(spec(false));
  ASSERT_TRUE(wait_state(id, "watching"));
  ASSERT_EQ(read_text(remote_ / "keep.txt"), "keep");

  // The file beside the remote root that "..\" would reach.
  const std::string victim = remote_.filename().string() + "-victim.txt";
  const fs::path beside = remote_.parent_path() / victim;
  write_text(beside, "original");
  own(beside);
  local_file("..\\" + victim, "overwritten");
  local_file("a\\b.txt", "ab");
  // A link to a folder outside: neither the link nor what it points to goes over.
  const fs::path outside = make_temp_dir("mirror-outside");
  write_text(outside / "secret.txt", "secret");
  fs::create_directory_symlink(outside, local_ / "linked");
  fs::create_symlink(outside / "secret.txt", local_ / "linked-file.txt");
  ASSERT_TRUE(wait_log(id, "skip", "..\\" + victim));
  ASSERT_TRUE(wait_log(id, "skip", "a\\b.txt"));
  local_file("after.txt", "after");
  ASSERT_TRUE(wait_log(id, "upload", "after.txt"));
  fs::remove(local_ / ("..\\" + victim));
  local_file("after2.txt", "after");
  ASSERT_TRUE(wait_log(id, "upload", "after2.txt"));
  EXPECT_EQ(read_text(beside), "original");
  EXPECT_FALSE(fs::exists(remote_ / "a"));
  EXPECT_FALSE(fs::exists(remote_ / "linked"));
  EXPECT_FALSE(fs::exists(remote_ / "linked-file.txt"));
  for (auto& j : logs_of(id)) EXPECT_NE(j["event"], "delete") << j.dump();

  // The local root goes: the mirror stops, and nothing is deleted on the server.
  fs::remove_all(local_);
  auto ended = wait_state(id, "error");
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["error"], "local folder gone: \"" + local_.string() + "\"");
  EXPECT_EQ(read_text(remote_ / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(remote_ / "after.txt"));
  for (auto& j : logs_of(id)) EXPECT_NE(j["event"], "delete") << j.dump();
  fs::remove(beside);
  fs::remove_all(outside);

  // On the next start a local link is left as it is, whatever the server has at its place.
  fs::create_directories(local_);
  fs::create_symlink("/nowhere", local_ / "keep.txt");
  local_file("c\\d.txt", "cd");
  const std::string again = start(spec(false));
  ASSERT_TRUE(wait_state(again, "watching"));
  EXPECT_TRUE(wait_log(again, "skip", "c\\d.txt"));
  EXPECT_FALSE(fs::exists(remote_ / "c"));
  EXPECT_TRUE(fs::is_symlink(local_ / "keep.txt"));
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", again}}).value(), "null");
}

// A remote root given relative to the server's home folder: folders and files land together
// below it, and the mirror's records keep the root as it was given.
TEST_F(Mirrors, ARelativeRemoteRootLiesBelowTheHomeFolder) {
  local_file("n/deep.txt", "deep");
  Json s = spec();
  const std::string relative = remote_.filename().string();
  s["remote"] = relative;
  const std::string id = start(s);
  ASSERT_TRUE(wait_state(id, "watching"));
  EXPECT_EQ(read_text(remote_ / "n/deep.txt"), "deep");
  local_file("n/later/x.txt", "x");
  ASSERT_TRUE(wait_log(id, "upload", "n/later/x.txt"));
  EXPECT_EQ(read_text(remote_ / "n/later/x.txt"), "x");
  fs::remove(local_ / "n/deep.txt");
  ASSERT_TRUE(wait_log(id, "soft-delete", "n/deep.txt"));
  EXPECT_TRUE(fs::exists(remote_ / ".tessaline-trash"));
  auto listed = Json::parse(app_.call("list_mirrors", Json{{"sessionId", sid_}}).value());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["remote"], relative);
  EXPECT_EQ(logs_of(id).front()["message"], "Mirror starting \xE2\x86\x92 " + relative);
  for (auto& j : events_named("mirror-update-" + sid_)) EXPECT_EQ(j["remote"], relative);
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
}

// A remote tree no local folder should take as it is: names that hold a backslash or a newline, a
// FIFO, a link to an endless device, an auto-run folder and a tree deeper than the walks go. The
// initial sync brings down only what lands inside the local root, and the mirror goes on watching.
TEST_F(Mirrors, AHostileRemoteTreeLandsOnlyInsideTheLocalRoot) {
  remote_file("..\\x", "backslash");
  remote_file("new\nline", "newline");
  remote_file("plain.txt", "plain");
  ASSERT_EQ(::mkfifo((remote_ / "pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", remote_ / "zero");
  remote_file(".config/autostart/evil.desktop", "[Desktop Entry]\nExec=sh\n");
  own(remote_);

  const std::string id = start(spec());
  auto watching = wait_state(id, "watching");
  ASSERT_TRUE(watching);
  std::set<std::string> files;
  for (auto& e : fs::recursive_directory_iterator(local_))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), local_).string());
  EXPECT_EQ(files, (std::set<std::string>{"plain.txt"}));
  EXPECT_FALSE(fs::exists(local_ / ".config/autostart"));
  std::set<std::string> failed;
  std::set<std::string> skipped;
  for (auto& j : logs_of(id)) {
    if (j["event"] == "download-fail")
      failed.insert(j["path"].get<std::string>() + ": " + j["message"].get<std::string>());
    if (j["event"] == "skip") skipped.insert(j["path"].get<std::string>() + ": " + j["message"].get<std::string>());
  }
  EXPECT_EQ(skipped, (std::set<std::string>{"new\\x0aline: a control character in a remote name is not carried over"}));
  EXPECT_EQ(failed, (std::set<std::string>{
                        ".config/autostart/evil.desktop: Refusing operation on auto-run / persistence path: " +
                            (local_ / ".config/autostart/evil.desktop").string(),
                        "zero: not a regular file: " + (remote_ / "zero").string(),
                    }));
  // The session still answers and the watch carries a new file.
  local_file("later.txt", "later");
  ASSERT_TRUE(wait_log(id, "upload", "later.txt"));
  EXPECT_EQ(app_.call("stop_mirror", Json{{"mirrorId", id}}).value(), "null");
}

// Local roots pass the local path guard before anything is walked.
TEST_F(Mirrors, LocalRootsPassThePathGuard) {
  fs::create_directories(local_ / ".config/autostart");
  const std::string autostart = (local_ / ".config/autostart").string();
  const std::string with_nul = local_.string() + std::string("\0/x", 3);
  for (const auto& command : {"start_mirror", "mirror_dry_run"}) {
    auto refused = app_.call(command, Json{{"sessionId", sid_}, {"spec", {{"local", autostart}, {"remote", "/"}}}});
    ASSERT_FALSE(refused) << command;
    EXPECT_TRUE(refused.error().starts_with("Refusing operation on auto-run / persistence path: ")) << refused.error();
    auto nul = app_.call(command, Json{{"sessionId", sid_}, {"spec", {{"local", with_nul}, {"remote", "/"}}}});
    ASSERT_FALSE(nul) << command;
    EXPECT_TRUE(nul.error().starts_with("Invalid path: ")) << nul.error();
  }
  EXPECT_TRUE(events_named("mirror-update-" + sid_).empty());
}

}  // namespace
}  // namespace tessaline::test
