// The parts of sync's command table kept in files of their own; register_commands gathers them.
#pragma once

#include "lib/dispatch.hpp"

namespace tessaline::sync {

void register_restore_commands(CommandTable& t);
void register_stats_commands(CommandTable& t);

}  // namespace tessaline::sync
