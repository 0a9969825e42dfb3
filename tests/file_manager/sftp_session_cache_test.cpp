// The session's shared SFTP client against the loopback sshd, whose default channel limit is ten:
// many first file commands at once on a new session all get the one client.
#include <gtest/gtest.h>

#include <set>

#include "file_manager/session_sftp.hpp"
#include "test_support/terminal_support.hpp"

namespace tessaline::test {
namespace {

using OpenResult = std::expected<std::shared_ptr<sftp::SftpClient>, std::string>;

constexpr std::size_t kCommands = 14;  // past sshd's ten sessions per connection

TEST(SftpSessionCache, MoreFirstCommandsAtOnceThanTheServerHasChannels) {
  SshdServer server;
  TestApp app;
  const std::string session = "sess-sftp-cache";
  ASSERT_TRUE(connect_quick(app, server, session));
  App* the_app = &app.app;

  auto results = app.run([](App* the_app, std::string id) -> asio::awaitable<std::vector<OpenResult>> {
    auto ex = co_await asio::this_coro::executor;
    auto done = std::make_shared<Channel<std::pair<std::size_t, OpenResult>>>(ex, kCommands);
    for (std::size_t i = 0; i < kCommands; ++i) {
      auto task = [](App* a, std::string sid) -> asio::awaitable<OpenResult> {
        co_return co_await file_manager::open_session_sftp(*a, std::move(sid));
      };
      asio::co_spawn(ex, task(the_app, id), [done, i](std::exception_ptr e, OpenResult r) {
        if (e) r = std::unexpected(std::string("task failed"));
        done->try_send(asio::error_code{}, std::make_pair(i, std::move(r)));
      });
    }
    std::vector<OpenResult> out(kCommands, std::unexpected(std::string("no answer")));
    for (std::size_t n = 0; n < kCommands; ++n) {
      auto [ec, answer] = co_await done->async_receive(use_tuple);
      if (ec) break;
      out[answer.first] = std::move(answer.second);
    }
    co_return out;
  }(the_app, session));

  std::set<sftp::SftpClient*> clients;
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].has_value()) << "command " << i << ": " << results[i].error();
    clients.insert(results[i]->get());
  }
  EXPECT_EQ(clients.size(), 1u);
  auto cached = app.run(ssh::map_get(app.app.state<file_manager::SftpClients>()->clients, session));
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(cached->get(), *clients.begin());
  // The one client answers, and the connection still has channels left for other work.
  auto listed = app.run((*clients.begin())->read_dir("."));
  EXPECT_TRUE(listed.has_value()) << (listed ? "" : listed.error().text);
  (void)app.call("disconnect_session", Json{{"sessionId", session}});
}

TEST(SftpSessionCache, TextPrintedBeforeTheSftpVersionIsNamedInTheError) {
  // A server-side wrapper stands in for a login script that prints to every session.
  const fs::path dir = make_temp_dir("sftp-greeting");
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"greeting", "#!/bin/sh\necho 'Welcome to the build host'\nexec /usr/lib/openssh/sftp-server\n",
       "Unexpected packet: the server sent text before the SFTP version (\"Welcome to the build host\"); a login "
       "script of the account prints to non-interactive sessions"},
      {"blank line first", "#!/bin/sh\nprintf '\\n\\tmotd\\tline\\n'\nexec /usr/lib/openssh/sftp-server\n",
       "Unexpected packet: the server sent text before the SFTP version (\" motd line\"); a login script of the "
       "account prints to non-interactive sessions"},
      {"binary", "#!/bin/sh\nprintf '\\000\\000\\000\\002\\001\\000'\nexec /usr/lib/openssh/sftp-server\n",
       "Unexpected packet"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path script = dir / ("wrapper-" + std::to_string(i) + ".sh");
    write_text(script, c.script, fs::perms(0755));
    SshdOptions o;
    o.sftp_subsystem = script.string();
    SshdServer server(o);
    TestApp app;
    const std::string session = "sess-sftp-greeting";
    ASSERT_TRUE(connect_quick(app, server, session)) << c.name;
    auto listed = app.call("sftp_list_dir", Json{{"sessionId", session}, {"path", ""}});
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error(), c.expected) << c.name;
    (void)app.call("disconnect_session", Json{{"sessionId", session}});
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test
