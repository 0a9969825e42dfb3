// The session's shared SFTP client against the loopback sshd, whose default channel limit is ten:
// many first file commands at once on a new session all get the one client.
#include <gtest/gtest.h>

#include <set>

#include "file_manager/session_sftp.hpp"
#include "ssh_manager/terminal_support.hpp"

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

}  // namespace
}  // namespace tessaline::test
