/*
 * Checks what assembling the application leaves behind, and how it fails when the assembly goes
 * wrong. build_app registers the shared states and the hooks; the setup step that runs after it
 * adds the cloud state, built from the endpoints given to the App. Later tests take apps that are
 * already assembled and look at their hooks and default settings. The fatal paths run in child
 * processes, because a second registration, a lookup too early or an exception on the context
 * thread ends the process.
 */
#include "lib/startup.hpp"

#include <gtest/gtest.h>

#include "cloud/cloud.hpp"
#include "compose.hpp"
#include "docker/docker.hpp"
#include "file_manager/file_manager.hpp"
#include "file_manager/remote_copies.hpp"
#include "inventory/inventory.hpp"
#include "lib/version.hpp"
#include "mirror/mirror.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/session_dependents.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "test_support/test_app.hpp"
#include "tunnel/tunnel.hpp"
#include "vault/db_state.hpp"
#include "vault/vault.hpp"

namespace tessaline {
namespace {

TEST(Startup, RegistersTheManagedStatesThenTheCloudState) {
  Runtime rt(1, 1);
  test::RecordingEvents ev;
  test::StubPlatform pf;
  // Names under .invalid never resolve, so no request made by mistake could reach a server.
  App app(rt, ev, pf, "/tmp", Endpoints{"https://cloud.invalid", "https://release.invalid"});
  build_app(app);
  // The six of the shell, the SFTP clients and running tunnels the file manager and the tunnel
  // subsystem keep for the sessions, the order of each terminal's writes and the holds of their
  // output.
  EXPECT_EQ(app.states().size(), 10u);
  EXPECT_TRUE(app.states().find<file_manager::SftpClients>());
  EXPECT_TRUE(app.states().find<tunnel::RunningTunnels>());
  EXPECT_TRUE(app.states().find<ssh::TerminalWriteOrder>());
  EXPECT_TRUE(app.states().find<ssh::TerminalOutputHolds>());
  EXPECT_FALSE(app.states().find<cloud::CloudState>());
  auto db = app.state<vault::DbState>();
  // The database state is managed from the start, but it holds neither a connection nor a profile
  // yet.
  EXPECT_FALSE(db->conn->lock().value()->has_value());
  EXPECT_FALSE(db->profile.lock().value()->has_value());
  run_setup_step(app);
  run_setup_step(app);  // a second setup registration is ignored
  // Ten states plus the cloud state. The second run adds nothing, and a repeated registration of
  // the type would have ended the process.
  EXPECT_EQ(app.states().size(), 11u);
  auto cloud = app.state<cloud::CloudState>();
  EXPECT_EQ(cloud->user_agent, "tessaline-app/" TESSALINE_VERSION);
  EXPECT_EQ(cloud->base_url, "https://cloud.invalid");
  // An empty registry answers a command's lookup with an error value, whereas a direct get on one
  // is fatal, as the death test below shows.
  auto missing = StateRegistry().for_command<vault::DbState>("dbState", "list_profiles");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "state not managed for field `dbState` on command `list_profiles`. You must call `.manage()` before using "
            "this command");
}

// Tests build several apps in one process: a hook one of them replaces stays the other's own.
TEST(Startup, EachAppKeepsItsOwnHooks) {
  test::TestApp first;
  test::TestApp second;
  for (App* app : {&first.app, &second.app}) {
    EXPECT_TRUE(vault::profile_hooks(*app).end_profile_work);
    EXPECT_TRUE(ssh::session_dependents(*app).stop_session_tunnels);
    EXPECT_TRUE(app->hooks().get<file_manager::RemoteCopyAccess>().open_client);
    EXPECT_TRUE(app->hooks().get<inventory::InventoryHooks>().stop_server_monitor);
  }
  // The empty value replaces the access of the first app only; hooks kept in a global would make
  // the check on the second app fail.
  file_manager::set_remote_copy_access(first.app, {});
  EXPECT_FALSE(first.app.hooks().get<file_manager::RemoteCopyAccess>().open_client);
  EXPECT_TRUE(second.app.hooks().get<file_manager::RemoteCopyAccess>().open_client);
}

TEST(Startup, MonitorSettingsStartWithTheirDefaults) {
  test::TestApp t;
  // The closure is a temporary and the coroutine reaches t through it, so the coroutine has to
  // finish within this statement. It returns a copy of the settings, since the guard is released
  // when it ends.
  auto s = t.run([&]() -> asio::awaitable<monitor::MonitorSettings> {
    auto st = t.app.state<monitor::MonitorSettingsState>();
    auto g = co_await st->settings.lock();
    co_return *g;
  }());
  EXPECT_EQ(s.interval_secs, 5u);
  EXPECT_EQ(s.connect_timeout_secs, 10u);
  EXPECT_EQ(s.poll_timeout_secs, 8u);
  EXPECT_EQ(s.outage_threshold, 3u);
  EXPECT_TRUE(s.notify_on_outage);
  EXPECT_FALSE(s.beep_on_outage);
  EXPECT_EQ(s.beep_cooldown_secs, 10u);
}

TEST(StartupDeathTest, SecondRegistrationOfATypeIsFatal) {
  EXPECT_DEATH(
      {
        StateRegistry r;
        r.manage(std::make_shared<vault::DbState>());
        r.manage(std::make_shared<vault::DbState>());
      },
      "state for type 'tessaline_lib::DbState' is already being managed");
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH({ StateRegistry().get<vault::DbState>(); }, "state\\(\\) called before manage\\(\\) for tessaline_lib::DbState");
}

TEST(StartupDeathTest, APanicWhileBuildingTheContextExitsWith101) {
  // An exception that leaves a thread's function would end the process through std::terminate, by
  // a signal. Exit code 101 therefore needs the runner to catch it first.
  EXPECT_EXIT(run_on_context_thread([] { throw std::runtime_error("bad description"); }),
              ::testing::ExitedWithCode(101), "the generated application context panicked during creation");
}

TEST(Startup, ContextThreadHasAnEightMebibyteStack) {
  std::size_t seen = 0;
  run_on_context_thread([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen);
    pthread_attr_destroy(&attr);
    // Deep enough to need more than the default of a small thread.
    volatile char big[6 * 1024 * 1024];
    // Writing to both ends touches the full 6 MiB span, and volatile keeps the compiler from
    // dropping the writes. A stack that is too small would crash here, whatever size the
    // attributes report.
    big[0] = 1;
    big[sizeof big - 1] = 1;
  });
  // The lambda fills in seen on the other thread, so this read relies on the call returning only
  // after that thread is done.
  EXPECT_GE(seen, kContextThreadStack);
}

}  // namespace
}  // namespace tessaline
