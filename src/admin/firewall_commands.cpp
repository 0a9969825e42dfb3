// Firewall chain listings: one read-only listing per call, its privileged fallback inside the
// shell line itself, the remote text answered as it came.
#include "admin/admin_command_lines.hpp"
#include "admin/admin_commands.hpp"
#include "admin/session_command_runner.hpp"
#include "lib/json_value.hpp"

namespace tessaline::admin {

namespace {

constexpr std::uint64_t kListingTimeoutSecs = 15;

asio::awaitable<CommandResult> run_listing(App& app, std::string session_id, std::string line) {
  auto state = app.state<ssh::SshState>();
  auto out = co_await run_session_command(*state, std::move(session_id), std::move(line), kListingTimeoutSecs);
  if (!out) co_return fail(out.error());
  co_return ok_json(Json(*out));
}

}  // namespace

asio::awaitable<CommandResult> ssh_iptables_chain(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto table = args.get<std::string>("table");
  if (!table) co_return fail(table.error());
  auto chain = args.get<std::string>("chain");
  if (!chain) co_return fail(chain.error());
  if (!is_iptables_table(*table)) co_return fail("invalid table");
  if (!is_valid_firewall_name(*chain)) co_return fail("invalid chain name");
  co_return co_await run_listing(app, *session_id, iptables_chain_command_line(*table, *chain));
}

asio::awaitable<CommandResult> ssh_nft_chain(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto family = args.get<std::string>("family");
  if (!family) co_return fail(family.error());
  auto table = args.get<std::string>("table");
  if (!table) co_return fail(table.error());
  auto chain = args.get<std::string>("chain");
  if (!chain) co_return fail(chain.error());
  if (!is_nft_family(*family)) co_return fail("invalid family");
  if (!is_valid_firewall_name(*table) || !is_valid_firewall_name(*chain)) co_return fail("invalid table or chain name");
  co_return co_await run_listing(app, *session_id, nft_chain_command_line(*family, *table, *chain));
}

}  // namespace tessaline::admin
