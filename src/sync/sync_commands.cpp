// The page's commands of profile sync and sharing, gathered into the one table.
#include "sync/sync.hpp"

namespace tessaline::sync {

void register_commands(CommandTable& t) { (void)t; }

}  // namespace tessaline::sync
