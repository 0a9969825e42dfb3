#include "ssh_manager/session_dependents.hpp"

namespace tessaline::ssh {

namespace {

// Awaits the installed part; does nothing when none is. The arguments are held by the call's own
// frame.
template <class Part, class... Args>
asio::awaitable<void> run_part(Part SessionDependents::*part, App& app, Args... args) {
  auto run = session_dependents(app).*part;
  if (run) co_await run(app, std::move(args)...);
}

}  // namespace

void set_session_dependents(App& app, SessionDependents parts) { app.hooks().install(std::move(parts)); }

SessionDependents session_dependents(const App& app) { return app.hooks().get<SessionDependents>(); }

asio::awaitable<void> stop_session_tunnels(App& app, std::string session_id) {
  return run_part(&SessionDependents::stop_session_tunnels, app, std::move(session_id));
}

asio::awaitable<void> stop_session_mirrors(App& app, std::string session_id) {
  return run_part(&SessionDependents::stop_session_mirrors, app, std::move(session_id));
}

asio::awaitable<void> forget_all_tunnels(App& app) { return run_part(&SessionDependents::forget_all_tunnels, app); }

asio::awaitable<std::vector<TunnelSpec>> read_connection_working_list(App& app, ConnectionTunnels connection) {
  auto read = session_dependents(app).read_connection_working_list;
  if (!read) co_return std::vector<TunnelSpec>{};
  co_return co_await read(app, std::move(connection));
}

asio::awaitable<void> start_connection_working_list(App& app, ConnectionTunnels connection,
                                                    std::shared_ptr<SshConnection> conn,
                                                    std::vector<TunnelSpec> first) {
  return run_part(&SessionDependents::start_connection_working_list, app, std::move(connection), std::move(conn),
                  std::move(first));
}

asio::awaitable<void> retry_working_list(App& app, std::string session_id, std::uint64_t generation,
                                         std::shared_ptr<SshConnection> conn, std::shared_ptr<ForwardTargets> table) {
  return run_part(&SessionDependents::retry_working_list, app, std::move(session_id), generation, std::move(conn),
                  std::move(table));
}

asio::awaitable<void> drop_working_list(App& app, std::string session_id) {
  return run_part(&SessionDependents::drop_working_list, app, std::move(session_id));
}

asio::awaitable<void> drop_tunnel_origin(App& app, std::string session_id) {
  return run_part(&SessionDependents::drop_tunnel_origin, app, std::move(session_id));
}

asio::awaitable<void> drop_all_working_lists(App& app) {
  return run_part(&SessionDependents::drop_all_working_lists, app);
}

asio::awaitable<void> drop_sftp_client(App& app, std::string session_id) {
  return run_part(&SessionDependents::drop_sftp_client, app, std::move(session_id));
}

asio::awaitable<void> drop_all_sftp_clients(App& app) {
  return run_part(&SessionDependents::drop_all_sftp_clients, app);
}

void remove_scratch_folders(const App& app, const std::string& session_id) {
  auto remove = session_dependents(app).remove_scratch_folders;
  if (remove) remove(session_id);
}

}  // namespace tessaline::ssh
