// A session whose peer stops answering while the socket stays open: commands waiting on it for a
// channel end as soon as the session does (lost, disconnected, profile closed), with the text of a
// session that is not connected, and the connection leaves no thread or socket behind.
#include <filesystem>
#include <mutex>

#include "test_support/delay_relay.hpp"
#include "test_support/process_counts.hpp"
#include "test_support/terminal_support.hpp"
#include "test_support/waits.hpp"

namespace tessaline::test {
namespace {

// The answers of commands sent without waiting for them, by command name.
class Answers {
 public:
  void send(TestApp& app, const std::string& name, Json args) {
    dispatch_command(app.app, app.table, name, Args(name, std::move(args)), [this, name](CommandResult r) {
      {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(name, std::move(r));
      }
      count_.add();
    });
  }
  bool wait_for(int n, std::chrono::milliseconds limit) { return count_.wait_for_at_least(n, limit); }
  int count() { return count_.value(); }
  std::vector<std::pair<std::string, CommandResult>> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, CommandResult>> answers_;
  WaitableCount count_;
};

enum class Ending { lost, disconnected, profile_closed };

struct EndingCase {
  const char* name;
  Ending ending;
};

// Ends the session the way the case says and returns once the end is announced (or done).
void end_session(TestApp& app, const std::string& id, Ending ending) {
  switch (ending) {
    case Ending::lost: {
      spawn_fast_watchdog(app, id);
      auto lost = wait_for_event(app.events, "session-disconnected-" + id, 30s);
      ASSERT_TRUE(lost);
      EXPECT_EQ(*lost, Json::parse(R"({"reason":"Connection lost"})"));
      break;
    }
    case Ending::disconnected:
      ASSERT_EQ(app.call("disconnect_session", Json{{"sessionId", id}}).value(), "null");
      break;
    case Ending::profile_closed:
      ASSERT_EQ(app.call("close_profile", Json::object()).value(), "null");
      break;
  }
}

TEST(StalledSession, CommandsWaitingForAChannelFailWhenTheSessionEnds) {
  SshdServer server;
  for (auto c : {EndingCase{"connection lost", Ending::lost}, EndingCase{"disconnected", Ending::disconnected},
                 EndingCase{"profile closed", Ending::profile_closed}}) {
    SCOPED_TRACE(c.name);
    TestApp app;
    DelayRelay relay(server.port(), 0);
    ASSERT_TRUE(relay.ready());
    // A session through the relay that comes and goes first, so that whatever the first connection
    // opens for good (the runtime's threads, the library's own files) is in the counts.
    ASSERT_TRUE(connect_quick(app, server, "warm-up", relay.port()));
    ASSERT_EQ(app.call("disconnect_session", Json{{"sessionId", "warm-up"}}).value(), "null");
    const std::size_t threads = own_threads();
    const std::size_t descriptors = open_descriptors();

    const std::string id = "stalled";
    ASSERT_TRUE(connect_quick(app, server, id, relay.port()));
    // From here on nothing passes in either direction, and both sockets stay open.
    relay.hold("up", 0);
    relay.hold("down", 0);
    Answers answers;
    answers.send(app, "sftp_list_dir", Json{{"sessionId", id}, {"path", ""}});
    answers.send(app, "ssh_info_probe_section", Json{{"sessionId", id}, {"section", "services"}});
    answers.send(app, "ssh_docker_containers", Json{{"sessionId", id}});
    answers.send(app, "open_terminal",
                 Json{{"sessionId", id}, {"terminalId", id + "-term-1"}, {"cols", 80}, {"rows", 24}});
    ASSERT_TRUE(relay.wait_held("up"));
    EXPECT_EQ(answers.count(), 0) << "a command answered although its channel was never confirmed";

    end_session(app, id, c.ending);
    // A liveness bound: the session's end is what answers them, not a time limit of their own.
    ASSERT_TRUE(answers.wait_for(4, 5s)) << answers.count() << " of 4 answered";
    for (const auto& [name, answer] : answers.all()) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "Session not connected");
    }
    EXPECT_TRUE(wait_until([&] { return own_threads() <= threads && open_descriptors() <= descriptors; }, 5s))
        << "threads " << own_threads() << " (before " << threads << "), descriptors " << open_descriptors()
        << " (before " << descriptors << ")";
  }
}

}  // namespace
}  // namespace tessaline::test
