// The command dispatcher: matches a command name from the page against the table and hands the
// call to its handler. A few handlers answer at once on the calling (main) thread; every other
// one runs as a task on the runtime and answers later.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/args.hpp"

namespace tessaline {

// The JSON text of a successful result, or the error text.
using CommandResult = std::expected<std::string, std::string>;
// Answers one call, exactly once. May be called from any thread.
using Resolver = std::function<void(CommandResult)>;

using SyncHandler = std::function<CommandResult(App&, const Args&)>;
using AsyncHandler = std::function<asio::awaitable<CommandResult>(App&, Args)>;

// Result helpers.
inline CommandResult ok_null() { return std::string("null"); }
inline CommandResult ok_json(const Json& v) { return encode_json(v); }
inline CommandResult fail(std::string text) { return std::unexpected(std::move(text)); }

std::string command_not_found(std::string_view name);

class CommandTable {
 public:
  static constexpr std::size_t kMaxNameLength = 32;

  struct Entry {
    std::string name;
    SyncHandler sync;    // set for the commands answered on the calling thread
    AsyncHandler spawn;  // set for the commands run as tasks
  };

  void add_sync(std::string_view name, SyncHandler h);
  void add_spawned(std::string_view name, AsyncHandler h);

  // Exact, case-sensitive match; only names of the same length are compared.
  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted
  std::size_t size() const { return count_; }

 private:
  void add(Entry e);
  std::array<std::vector<Entry>, kMaxNameLength + 1> by_length_;
  std::size_t count_ = 0;
};

// Hands one command message to its handler. Returns false, without answering, when no command
// bears the name; the caller then answers with command_not_found(name).
bool invoke_dispatch(App& app, const CommandTable& table, const std::string& name, Args args, Resolver resolve);

// Dispatches and answers unknown names too: the shells' single entry for program commands.
void dispatch_command(App& app, const CommandTable& table, const std::string& name, Args args, Resolver resolve);

}  // namespace tessaline
