// initiate_connection: everything that must happen before any network traffic, in one pass, then
// the worker is started and the command answers.

#include <cstdio>

#include "lib/dispatch.hpp"
#include "lib/random_hex.hpp"
#include "ssh_manager/connection_worker_internal.hpp"
#include "ssh_manager/session_id.hpp"
#include "ssh_manager/session_teardown.hpp"
#include "ssh_manager/ssh_record_readers.hpp"

namespace tessaline::ssh {

namespace {

// The App's hook slot for the factory.
struct StoreFactoryHook {
  ConnectionStoreFactory make;
};

// The newline is joined on first so that one fwrite carries the whole line, and the flush makes it
// appear at once even when stdout is a pipe.
void console_line(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void set_connection_store_factory(App& app, ConnectionStoreFactory factory) {
  app.hooks().install(StoreFactoryHook{std::move(factory)});
}

// Null when the installed factory is empty. connect_session accepts that for a quick connection
// and fails only when it has to read a saved server.
std::shared_ptr<ConnectionStore> connection_store(App& app) {
  auto make = app.hooks().get<StoreFactoryHook>().make;
  return make ? make(app) : nullptr;
}

// The nonce that ties a page's answer to the prompt it was shown.
constexpr std::size_t kPromptNonceBytes = 16;

// Throws when no random bytes can be had, so no prompt is ever registered under a missing nonce.
// The exception passes through connect_session instead of becoming its error text.
std::string make_prompt_nonce() {
  auto nonce = random_hex(kPromptNonceBytes);
  if (!nonce) throw std::runtime_error("secure random source failed");
  return std::move(*nonce);
}

// Success means only that the worker was started; the outcome of the connection itself is not
// reported here. The request is taken by value so that it lives in the coroutine frame across each
// co_await, and since id refers into it, session_id must not be moved out.
asio::awaitable<std::expected<void, std::string>> connect_session(App& app, ConnectRequest req, ConnectLimits limits) {
  auto state = app.state<SshState>();
  const std::string& id = req.session_id;
  const SessionRole role = parse_session_role(req.session_role);
  const bool is_primary = role == SessionRole::primary;
  const bool separate = req.separate_sessions.value_or(false);
  console_line("[BACKEND] initiate_connection invoked for session_id: " + id +
               " (role: " + req.session_role.value_or("primary") + ", separate: " + (separate ? "true" : "false") +
               "), server_id: " + std::to_string(req.server_id));

  // Awaited before anything is registered under this id for the new connection. The generation it
  // returns is handed to the worker below.
  const ReconnectClearing cleared = co_await clear_for_reconnect(app, *state, SessionId(id), role);
  if (cleared.had_connection) console_line("[BACKEND] Tearing down stale session for reconnect: " + id);
  console_line("[BACKEND] No duplicates found. Registering oneshot channel and spawning connection worker...");

  auto ex = co_await asio::this_coro::executor;
  auto [tx, rx] = make_oneshot<bool>(ex);
  const std::string nonce = make_prompt_nonce();

  // A fresh forwarding table for the new connection; its handler gets the same one.
  auto forward_targets = std::make_shared<ForwardTargets>(ex);
  {
    // Assignment replaces any table already stored under this id. The inner block drops the lock
    // before the store is read.
    auto tables = co_await state->forwarded_targets->lock();
    (*tables)[id] = forward_targets;
  }

  auto store = connection_store(app);
  ConnectTarget target;
  if (req.quick_auth) {
    target = quick_target(*req.quick_auth);
  } else {
    if (!store) co_return std::unexpected(std::string("[STATE] DATABASE_NOT_INITIALIZED"));
    auto row = store->read_target(req.server_id);
    if (!row) co_return std::unexpected(row.error());
    target = std::move(*row);
  }

  {
    // Comes after the target is resolved, so a failed lookup leaves no prompt entry behind, and
    // before the worker starts, so the sender is in place by the time an answer can be asked for.
    auto prompts = co_await state->fingerprint_prompts->lock();
    (*prompts)[nonce] = std::make_shared<OneShotSender<bool>>(std::move(tx));
  }
  WorkerInputs in;
  in.app = &app;
  in.session_id = id;
  in.role = role;
  // A primary session with separateSessions absent or false gives true; a primary one with it set
  // to true, or any other role, gives false.
  in.starts_saved_tunnels = is_primary && !separate;
  in.generation = cleared.generation;
  in.nonce = nonce;
  in.answer = std::move(rx);
  in.target = std::move(target);
  in.custom_password = std::move(req.custom_password);
  in.verdict = std::make_shared<std::atomic<std::uint8_t>>(kHostKeyUndecided);
  in.state = state;
  in.forward_targets = forward_targets;
  in.store = store;
  in.limits = limits;
  // Nothing awaits the worker, so it owns its inputs by move, this frame being gone soon after,
  // and the completion handler is the one place where its exception can surface.
  asio::co_spawn(ex, connection_worker(std::move(in)), [](std::exception_ptr e) {
    if (e) Runtime::report_task_exception(e);
  });
  co_return std::expected<void, std::string>{};
}

void register_connection_commands(CommandTable& t) {
  // Arguments are checked one by one and the first bad one answers with its own error before any
  // session is touched. Optional ones carry two layers: the outer holds a parse error, the inner
  // is empty when the argument was left out.
  t.add_spawned("initiate_connection", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    ConnectRequest req;
    auto id = args.get<std::string>("sessionId");
    if (!id) co_return fail(id.error());
    auto server = args.get<std::int32_t>("serverId");
    if (!server) co_return fail(server.error());
    auto custom = args.get_opt<std::string>("customPassword");
    if (!custom) co_return fail(custom.error());
    auto quick = parse_optional_quick_auth_arg(args, "quickAuth");
    if (!quick) co_return fail(quick.error());
    auto role = args.get_opt<std::string>("sessionRole");
    if (!role) co_return fail(role.error());
    auto separate = args.get_opt<bool>("separateSessions");
    if (!separate) co_return fail(separate.error());
    req.session_id = std::move(*id);
    req.server_id = *server;
    req.custom_password = std::move(*custom);
    req.quick_auth = std::move(*quick);
    req.session_role = std::move(*role);
    req.separate_sessions = *separate;
    auto r = co_await connect_session(app, std::move(req));
    if (!r) co_return fail(r.error());
    co_return ok_null();
  });
}

}  // namespace tessaline::ssh
