#include "ssh_manager/prompt_commands.hpp"

#include "lib/dispatch.hpp"
#include "ssh_manager/connection_worker.hpp"
#include "ssh_manager/disconnect.hpp"
#include "ssh_manager/terminal_commands.hpp"

namespace tessaline::ssh {

asio::awaitable<void> verify_fingerprint_response(SshState& state, const std::string& nonce, bool accepted) {
  auto map = co_await state.fingerprint_prompts->lock();
  auto it = map->find(nonce);
  if (it == map->end()) co_return;
  auto sender = std::move(it->second);
  map->erase(it);
  // A waiter that has already given up makes the send fail; that is fine.
  if (sender) (void)sender->send(accepted);
}

asio::awaitable<void> submit_kbi_response(SshState& state, const std::string& nonce, KbiAnswer responses) {
  auto map = co_await state.kbi_prompts->lock();
  auto it = map->find(nonce);
  if (it == map->end()) co_return;
  auto sender = std::move(it->second);
  map->erase(it);
  if (sender) (void)sender->send(std::move(responses));
}

void register_commands(CommandTable& t) {
  register_connection_commands(t);
  register_terminal_commands(t);
  register_disconnect_commands(t);
  t.add_spawned("verify_fingerprint_response", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto nonce = args.get<std::string>("nonce");
    if (!nonce) co_return fail(nonce.error());
    auto accepted = args.get<bool>("accepted");
    if (!accepted) co_return fail(accepted.error());
    co_await verify_fingerprint_response(*app.state<SshState>(), *nonce, *accepted);
    co_return ok_null();
  });
  t.add_spawned("submit_kbi_response", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto nonce = args.get<std::string>("nonce");
    if (!nonce) co_return fail(nonce.error());
    auto responses = args.get_opt<std::vector<std::string>>("responses");
    if (!responses) co_return fail(responses.error());
    co_await submit_kbi_response(*app.state<SshState>(), *nonce, std::move(*responses));
    co_return ok_null();
  });
}

}  // namespace tessaline::ssh
