#include "ssh_manager/session_dependents.hpp"

#include "lib/hook_slot.hpp"

namespace tessaline::ssh {

namespace {

HookSlot<SessionDependents> g_parts;

}  // namespace

void set_session_dependents(SessionDependents parts) { g_parts.install(std::move(parts)); }

SessionDependents session_dependents() { return g_parts.get(); }

asio::awaitable<void> stop_session_tunnels(App& app, std::string session_id) {
  auto stop = session_dependents().stop_session_tunnels;
  if (stop) co_await stop(app, std::move(session_id));
}

asio::awaitable<void> stop_session_mirrors(App& app, std::string session_id) {
  auto stop = session_dependents().stop_session_mirrors;
  if (stop) co_await stop(app, std::move(session_id));
}

asio::awaitable<void> forget_all_tunnels(App& app) {
  auto forget = session_dependents().forget_all_tunnels;
  if (forget) co_await forget(app);
}

asio::awaitable<void> drop_sftp_client(App& app, std::string session_id) {
  auto drop = session_dependents().drop_sftp_client;
  if (drop) co_await drop(app, std::move(session_id));
}

asio::awaitable<void> drop_all_sftp_clients(App& app) {
  auto drop = session_dependents().drop_all_sftp_clients;
  if (drop) co_await drop(app);
}

void remove_scratch_folders(const std::string& session_id) {
  auto remove = session_dependents().remove_scratch_folders;
  if (remove) remove(session_id);
}

}  // namespace tessaline::ssh
