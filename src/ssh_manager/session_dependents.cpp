#include "ssh_manager/session_dependents.hpp"

#include <mutex>

namespace tessaline::ssh {

namespace {

std::mutex g_mutex;
SessionDependents g_parts;

}  // namespace

void set_session_dependents(SessionDependents parts) {
  std::lock_guard lock(g_mutex);
  g_parts = std::move(parts);
}

SessionDependents session_dependents() {
  std::lock_guard lock(g_mutex);
  return g_parts;
}

asio::awaitable<void> stop_session_tunnels(App& app, std::string session_id) {
  auto stop = session_dependents().stop_session_tunnels;
  if (stop) co_await stop(app, std::move(session_id));
}

asio::awaitable<void> stop_session_mirrors(App& app, std::string session_id) {
  auto stop = session_dependents().stop_session_mirrors;
  if (stop) co_await stop(app, std::move(session_id));
}

void remove_scratch_folders(const std::string& session_id) {
  auto remove = session_dependents().remove_scratch_folders;
  if (remove) remove(session_id);
}

}  // namespace tessaline::ssh
