#include "compose.hpp"

#include <cstdio>
#include <cstdlib>

#include "about/about.hpp"
#include "admin/admin.hpp"
#include "cloud/cloud.hpp"
#include "docker/docker.hpp"
#include "file_manager/file_manager.hpp"
#include "inventory/inventory.hpp"
#include "lib/startup.hpp"
#include "mirror/mirror.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/ssh_manager.hpp"
#include "sync/sync.hpp"
#include "tunnel/tunnel.hpp"
#include "vault/vault.hpp"

namespace tessaline {

namespace {

void register_managed_states(App& app) {
  auto ex = app.runtime().executor();
  auto& reg = app.states();
  reg.manage(std::make_shared<vault::DbState>());
  reg.manage(std::make_shared<ssh::SshState>(ex));
  reg.manage(std::make_shared<ssh::TerminalWriteOrder>());
  reg.manage(std::make_shared<ssh::TerminalOutputHolds>());
  reg.manage(std::make_shared<file_manager::SftpClients>(ex));
  reg.manage(std::make_shared<tunnel::RunningTunnels>(ex));
  reg.manage(std::make_shared<docker::DockerStreams>(ex));
  reg.manage(std::make_shared<monitor::MonitorMap>(ex));
  reg.manage(std::make_shared<mirror::MirrorMap>(ex));
  reg.manage(std::make_shared<monitor::MonitorSettingsState>(ex));
}

// Closing the profile ends its monitors first, then every session with what hangs on it.
asio::awaitable<void> end_profile_work(App& app) {
  co_await monitor::stop_all_monitors(app);
  if (auto ssh = app.states().find<ssh::SshState>()) co_await ssh::end_all_sessions(app, *ssh);
}

// Each App gets its own hooks: two apps in one process (tests build several) never share them.
void install_hooks(App& app) {
  vault::ProfileHooks profile_hooks{
      .track_changes = sync::track_profile_changes,
      .stamp_new_profile = sync::store_profile_identity,
      .end_profile_work = end_profile_work,
  };
  vault::set_profile_hooks(app, std::move(profile_hooks));
  ssh::SessionDependents session_parts;
  file_manager::add_session_parts(session_parts);
  tunnel::add_session_parts(session_parts);
  mirror::add_session_parts(session_parts);
  ssh::set_session_dependents(app, std::move(session_parts));
  // Connections read servers, logins and known hosts from the open profile held in DbState.
  ssh::install_profile_connection_store(app);
  // Drag-out and live-edit copies reach the server through the session's SFTP client.
  file_manager::set_remote_copy_access(app, file_manager::sftp_remote_copy_access());
  inventory::set_inventory_hooks(app, inventory::InventoryHooks{.stop_server_monitor = monitor::stop_server_monitor});
  // Terminal output waits for the page's acknowledgements only while a page hears it, and only for
  // the page that holds it (ssh_manager/terminal_output_holds.hpp).
  app.watch_page([holds = app.state<ssh::TerminalOutputHolds>()](bool listening) { holds->page_changed(listening); });
}

}  // namespace

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    about::register_commands(t);
    cloud::register_commands(t);
    sync::register_commands(t);
    vault::register_commands(t);
    ssh::register_commands(t);
    inventory::register_commands(t);
    file_manager::register_commands(t);
    file_manager::register_sftp_commands(t);
    tunnel::register_commands(t);
    admin::register_commands(t);
    mirror::register_commands(t);
    docker::register_commands(t);
    monitor::register_commands(t);
    return t;
  }();
  return table;
}

const CommandTable& build_app(App& app) {
  register_managed_states(app);
  install_hooks(app);
  return command_table();
}

void run_setup_step(App& app) {
  app.states().try_manage(cloud::build_cloud_state(app));
  // No import runs yet: whatever an import left in the profile folder is from an ended program.
  vault::sweep_import_leftovers(app);
}

void start_app(platform::AppHost& host) {
  Runtime runtime;
  App app(runtime, host.events(), host.services(), host.data_dir(), host.endpoints());
  const CommandTable& commands = build_app(app);
  platform::AppContext context;
  run_on_context_thread([&] { context = platform::create_app_context(); });
  host.open(app, commands, context);
  host.post_to_main_loop([&app] { run_setup_step(app); });
  host.run();
  // Tasks may still hold sessions; the process ends without waiting for them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace tessaline
