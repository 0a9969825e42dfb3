#include "lib/dispatch.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace tessaline {

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

namespace {

bool valid_command_name(std::string_view n) {
  if (n.size() < 8 || n.size() > CommandTable::kMaxNameLength) return false;
  return std::all_of(n.begin(), n.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("internal error: ") + ex.what();
  } catch (...) {
    return "internal error";
  }
}

}  // namespace

void CommandTable::add(Entry e) {
  if (!valid_command_name(e.name)) throw std::logic_error("bad command name: " + e.name);
  if (find(e.name)) throw std::logic_error("command registered twice: " + e.name);
  by_length_[e.name.size()].push_back(std::move(e));
  ++count_;
}

void CommandTable::add_sync(std::string_view name, SyncHandler h) { add(Entry{std::string(name), std::move(h), {}}); }

void CommandTable::add_spawned(std::string_view name, AsyncHandler h) {
  add(Entry{std::string(name), {}, std::move(h)});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (name.size() > kMaxNameLength) return nullptr;
  for (const auto& e : by_length_[name.size()]) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& bucket : by_length_)
    for (const auto& e : bucket) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

bool invoke_dispatch(App& app, const CommandTable& table, const std::string& name, Args args, Resolver resolve) {
  const CommandTable::Entry* entry = table.find(name);
  if (!entry) return false;
  if (entry->sync) {
    CommandResult r;
    try {
      r = entry->sync(app, args);
    } catch (...) {
      r = fail(describe_exception(std::current_exception()));
    }
    resolve(std::move(r));
    return true;
  }
  // Spawned: nobody waits for the task; its answer goes through the resolver. The handler is
  // called here, on the dispatching thread: a coroutine handler's body still runs only in the
  // task, but a handler may do a short step first, in arrival order (the keystrokes of one
  // terminal take their places in line this way, since tasks start in any order).
  std::optional<asio::awaitable<CommandResult>> task;
  try {
    task.emplace(entry->spawn(app, std::move(args)));
  } catch (...) {
    resolve(fail(describe_exception(std::current_exception())));
    return true;
  }
  app.runtime().spawn([task = std::move(*task), resolve = std::move(resolve)]() mutable -> asio::awaitable<void> {
    CommandResult r;
    try {
      r = co_await std::move(task);
    } catch (...) {
      r = fail(describe_exception(std::current_exception()));
    }
    resolve(std::move(r));
  });
  return true;
}

void dispatch_command(App& app, const CommandTable& table, const std::string& name, Args args, Resolver resolve) {
  if (!invoke_dispatch(app, table, name, std::move(args), resolve)) resolve(fail(command_not_found(name)));
}

}  // namespace tessaline
