// Closing the profile ends every session through the connection layer's one teardown: nothing of
// a session stays in any registry map, and each waiting prompt is answered once.
#include <gtest/gtest.h>

#include "file_manager/file_manager.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "test_support/test_app.hpp"
#include "tunnel/tunnel.hpp"

namespace tessaline::test {
namespace {

using ssh::KbiAnswer;
using ssh::SshState;
using ssh::TunnelSpec;

template <class V>
asio::awaitable<std::size_t> map_size(ssh::SharedMap<V>& map) {
  auto m = co_await map->lock();
  co_return m->size();
}

TEST(SessionTeardown, ProfileCloseEmptiesEveryMapAndAnswersEachPromptOnce) {
  TestApp app;
  auto st = app.app.state<SshState>();
  auto sftp_clients = app.app.state<file_manager::SftpClients>()->clients;
  auto tunnels = app.app.state<tunnel::RunningTunnels>()->registry;
  auto working_lists = app.app.state<tunnel::RunningTunnels>()->working_lists.lists;
  auto ex = app.runtime.io().get_executor();
  auto [host_key_tx, host_key_rx] = make_oneshot<bool>(ex);
  auto [kbi_tx, kbi_rx] = make_oneshot<KbiAnswer>(ex);
  auto host_key_sender = std::make_shared<OneShotSender<bool>>(std::move(host_key_tx));
  auto kbi_sender = std::make_shared<OneShotSender<KbiAnswer>>(std::move(kbi_tx));

  auto fill = [&]() -> asio::awaitable<void> {
    const std::string s1 = "s1", fwd = "s1::fwd", sftp = "s1::sftp", gone = "gone", term = "s1-term-1";
    {
      auto m = co_await st->sessions->lock();
      m->emplace(s1, nullptr);
      m->emplace(fwd, nullptr);
    }
    { (co_await st->jump_handles->lock())->emplace(s1, nullptr); }
    { (co_await sftp_clients->lock())->emplace(sftp, nullptr); }
    { (co_await st->forwarded_targets->lock())->emplace(s1, std::make_shared<ssh::ForwardTargets>(ex)); }
    {
      // A forwarding table of a session that is no longer registered must not outlive the profile.
      auto m = co_await working_lists->lock();
      m->emplace(s1, std::vector<TunnelSpec>{TunnelSpec{"L", "8080", "db:5432"}});
      m->emplace(gone, std::vector<TunnelSpec>{TunnelSpec{"D", "1080", ""}});
    }
    { (co_await st->terminal_inputs->lock())->emplace(term, nullptr); }
    { (co_await st->terminal_resizers->lock())->emplace(term, nullptr); }
    { (co_await st->fingerprint_prompts->lock())->emplace(std::string("n1"), host_key_sender); }
    { (co_await st->kbi_prompts->lock())->emplace(std::string("n2"), kbi_sender); }
    { (co_await st->session_generations->lock())->emplace(s1, 5); }
  };
  app.run(fill());
  host_key_sender.reset();
  kbi_sender.reset();

  ASSERT_EQ(*app.call("close_profile", Json::object()), "null");

  auto measure = [&]() -> asio::awaitable<std::vector<std::size_t>> {
    std::vector<std::size_t> sizes;
    sizes.push_back(co_await map_size(st->sessions));
    sizes.push_back(co_await map_size(st->jump_handles));
    sizes.push_back(co_await map_size(sftp_clients));
    sizes.push_back(co_await map_size(st->forwarded_targets));
    sizes.push_back(co_await map_size(working_lists));
    sizes.push_back(co_await map_size(st->terminal_inputs));
    sizes.push_back(co_await map_size(st->terminal_resizers));
    sizes.push_back(co_await map_size(st->fingerprint_prompts));
    sizes.push_back(co_await map_size(st->kbi_prompts));
    sizes.push_back(co_await map_size(tunnels));
    co_return sizes;
  };
  auto sizes = app.run(measure());
  EXPECT_EQ(sizes, std::vector<std::size_t>(10, 0));
  // The generations are left as they are: a session reconnected later goes on counting.
  auto generation = app.run(
      [&]() -> asio::awaitable<std::uint64_t> { co_return (*co_await st->session_generations->lock())["s1"]; }());
  EXPECT_EQ(generation, 5u);

  // A host key still waiting is rejected, a keyboard-interactive prompt cancelled.
  auto host_key = app.run(host_key_rx.receive());
  ASSERT_TRUE(host_key.has_value());
  EXPECT_FALSE(*host_key);
  auto kbi = app.run(kbi_rx.receive());
  ASSERT_TRUE(kbi.has_value());
  EXPECT_FALSE(kbi->has_value());
}

}  // namespace
}  // namespace tessaline::test
