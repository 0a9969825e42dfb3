// The file manager's command tables, one per group, and the wrapper that runs a command body on
// the blocking pool: the bodies make blocking file-system and dialog calls, which must not hold
// up a runtime thread that terminals and the other sessions share.
#pragma once

#include "lib/app.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

template <CommandResult (*F)(App&, const Args&)>
asio::awaitable<CommandResult> on_blocking_pool(App& app, Args args) {
  auto body = [&app, &args]() -> CommandResult { return F(app, args); };
  CommandResult answer = co_await run_blocking(app.runtime().blocking_pool(), std::move(body));
  co_return answer;
}

void register_local_file_commands(CommandTable& t);
void register_folder_picker_commands(CommandTable& t);

}  // namespace tessaline::file_manager
