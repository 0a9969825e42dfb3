/*
 * Opens, feeds, resizes and closes the terminals of SSH sessions, and registers the commands that
 * do so. Opening a terminal puts the sending ends of its input and size queues into the registry
 * maps and gives the receiving ends, with the channel, to a reader; later commands find the
 * terminal through those maps by its id. Writes also pass through TerminalWriteOrder: a ticket is
 * taken when the command arrives, the task waits for its turn, queues its bytes and then lets the
 * next ticket go.
 */
#include "ssh_manager/terminal_commands.hpp"

#include "lib/command_helpers.hpp"
#include "ssh_manager/session_access.hpp"
#include "ssh_manager/terminal_output_holds.hpp"
#include "ssh_manager/terminal_reader.hpp"

namespace tessaline::ssh {

namespace {

// Wraps a finished result as an awaitable, for the write handler, which is a plain function and
// cannot co_return.
asio::awaitable<CommandResult> answer(CommandResult r) { co_return r; }

// Bytes for a terminal that is gone still give a success result, as write_terminal_data reports
// nothing back.
asio::awaitable<CommandResult> write_command(App& app, std::string id, TerminalInput data, std::uint64_t ticket) {
  co_await write_terminal_data(app, std::move(id), std::move(data), ticket);
  co_return ok_null();
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> open_terminal(App& app, std::string session_id,
                                                                std::string terminal_id, std::uint32_t cols,
                                                                std::uint32_t rows) {
  auto state = app.state<SshState>();
  auto conn = co_await find_session(*state, session_id);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  auto channel = co_await (*conn)->open_session();
  if (!channel) co_return std::unexpected(channel.error().text);
  // A failure below drops the channel, which frees it on the connection.
  auto pty = co_await (*channel)->request_pty(kTerminalType, cols, rows);
  if (!pty) co_return std::unexpected(pty.error().text);
  // Requested after the pty, so that the shell starts with a terminal attached.
  auto shell = co_await (*channel)->request_shell();
  if (!shell) co_return std::unexpected(shell.error().text);

  // The queues are made and registered only once the shell request has succeeded, so a failure
  // above leaves no entry in the maps.
  TerminalEnds ends = make_terminal_ends(app.runtime().executor());
  co_await map_put(state->terminal_inputs, terminal_id, std::move(ends.input_sender));
  co_await map_put(state->terminal_resizers, terminal_id, std::move(ends.size_sender));
  // terminal_id is moved only here, after both map steps have used it as their key.
  start_terminal_reader(app, std::move(terminal_id), std::move(*channel), std::move(ends.input), std::move(ends.size));
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> resize_terminal(SshState& state, const std::string& terminal_id, TerminalSize size) {
  auto m = co_await state.terminal_resizers->lock();
  auto it = m->find(terminal_id);
  // A size for an unknown terminal is ignored. The map stays locked during the store, which is not
  // awaited.
  if (it != m->end() && it->second) (void)store_terminal_size(*it->second, size);
}

asio::awaitable<void> close_terminal(SshState& state, const std::string& terminal_id) {
  // The input sender goes first, so a reader that runs in between ends through its closed queue
  // and closes the channel.
  co_await map_erase(state.terminal_inputs, terminal_id);
  co_await map_erase(state.terminal_resizers, terminal_id);
}

std::uint64_t TerminalWriteOrder::take_ticket(const std::string& terminal_id) {
  std::lock_guard lock(mutex_);
  // Tickets count from 0 within a line, and operator[] starts a line whose serving is also 0, so
  // the first write need not wait.
  return lines_[terminal_id].next++;
}

asio::awaitable<void> TerminalWriteOrder::wait_turn(const std::string& terminal_id, std::uint64_t ticket) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Channel<bool>> wake;
  {
    // The test and the entry in waiting happen under one hold of the mutex, so finish_turn cannot
    // pass the turn on between them. The block ends before the await, because a mutex must not be
    // held while the coroutine is suspended.
    std::lock_guard lock(mutex_);
    auto& line = lines_[terminal_id];
    if (line.serving == ticket) co_return;
    // Room for one value keeps a wake-up that is sent before the receive below has begun.
    wake = std::make_shared<Channel<bool>>(ex, 1);
    line.waiting[ticket] = wake;
  }
  (void)co_await wake->async_receive(use_tuple);
}

void TerminalWriteOrder::finish_turn(const std::string& terminal_id, std::uint64_t ticket) {
  std::shared_ptr<Channel<bool>> wake;
  {
    std::lock_guard lock(mutex_);
    auto it = lines_.find(terminal_id);
    if (it == lines_.end()) return;
    Line& line = it->second;
    // With tickets 0, 1 and 2 taken, next is 3. Finishing 0 sets serving to 1 and wakes ticket 1
    // if it waits already; if it comes later, wait_turn sees serving equal to 1 and returns at
    // once. Finishing 2 makes serving 3, equal to next, and the line goes.
    line.serving = ticket + 1;
    if (auto w = line.waiting.find(line.serving); w != line.waiting.end()) {
      wake = std::move(w->second);
      line.waiting.erase(w);
    }
    // A line with no write outstanding is forgotten; the next write starts a new one.
    if (line.serving == line.next) lines_.erase(it);
  }
  // Sent after the mutex is released; the shared pointer keeps the channel alive though its entry
  // has left the map.
  if (wake) (void)wake->try_send(asio::error_code{}, true);
}

asio::awaitable<void> write_terminal_data(App& app, std::string terminal_id, TerminalInput data, std::uint64_t ticket) {
  auto order = app.state<TerminalWriteOrder>();
  // The turn passes on however this task ends.
  struct TurnGuard {
    TerminalWriteOrder& order;
    const std::string& id;
    std::uint64_t ticket;
    ~TurnGuard() { order.finish_turn(id, ticket); }
  };
  co_await order->wait_turn(terminal_id, ticket);
  // Made only once the turn has come, because finish_turn sets serving without checking whose turn
  // it is. Being declared after order, it is destroyed first, so its references still hold when
  // its destructor runs.
  TurnGuard guard{*order, terminal_id, ticket};
  auto state = app.state<SshState>();
  // Copies the sender out, so the map is not locked while the send below waits for room; otherwise
  // one full terminal would hold up the input and closing of the others.
  auto sender = co_await map_get(state->terminal_inputs, terminal_id);
  if (!sender || !*sender) co_return;
  // Waits for room while 32 blocks are pending; a closed queue (the reader ended) drops the bytes.
  (void)co_await (*sender)->async_send(asio::error_code{}, std::move(data), use_tuple);
}

namespace {

// The "cols" and "rows" arguments, read in that order.
std::expected<TerminalSize, std::string> read_size(const Args& args) {
  auto cols = args.get<std::uint32_t>("cols");
  if (!cols) return std::unexpected(cols.error());
  auto rows = args.get<std::uint32_t>("rows");
  if (!rows) return std::unexpected(rows.error());
  return TerminalSize{*cols, *rows};
}

}  // namespace

void register_terminal_commands(CommandTable& t) {
  t.add_spawned("open_terminal", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) co_return fail(terminal.error());
    auto size = read_size(args);
    if (!size) co_return fail(size.error());
    // Reached only when every argument has been read, so a bad one opens no channel.
    auto r = co_await open_terminal(app, std::move(*session), std::move(*terminal), size->cols, size->rows);
    if (!r) co_return fail(r.error());
    co_return ok_null();
  });
  // Not a coroutine: this part runs when the command arrives, so the ticket records the order in
  // which the page sent its keystrokes.
  t.add_spawned("write_terminal_data", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) return answer(fail(terminal.error()));
    auto data = parse_byte_list_arg(args, "data");
    if (!data) return answer(fail(data.error()));
    // Taken only after both arguments have passed: a ticket that no write finishes would leave the
    // terminal's later writes waiting.
    std::uint64_t ticket = app.state<TerminalWriteOrder>()->take_ticket(*terminal);
    return write_command(app, std::move(*terminal), std::move(*data), ticket);
  });
  t.add_spawned("resize_terminal", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) co_return fail(terminal.error());
    auto size = read_size(args);
    if (!size) co_return fail(size.error());
    // The temporary state handle lives until the full expression ends, so the reference stays
    // valid while the coroutine is suspended.
    co_await resize_terminal(*app.state<SshState>(), *terminal, *size);
    co_return ok_null();
  });
  t.add_spawned("close_terminal", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) co_return fail(terminal.error());
    co_await close_terminal(*app.state<SshState>(), *terminal);
    co_return ok_null();
  });
  // The page's own: "bytes" more of the terminal's output are parsed by its widgets, so the
  // terminal may read on (terminal_output_holds.hpp).
  t.add_spawned("ack_terminal_output", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto terminal = args.get<std::string>("terminalId");
    if (!terminal) co_return fail(terminal.error());
    auto bytes = args.get<std::uint64_t>("bytes");
    if (!bytes) co_return fail(bytes.error());
    app.state<TerminalOutputHolds>()->acknowledge(*terminal, static_cast<std::size_t>(*bytes));
    co_return ok_null();
  });
}

}  // namespace tessaline::ssh
