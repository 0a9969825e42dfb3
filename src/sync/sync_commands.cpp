// The page's commands of profile sync and sharing, gathered into the one table.
#include "sync/share_admin_commands.hpp"
#include "sync/sync.hpp"

namespace tessaline::sync {

void register_commands(CommandTable& t) { register_share_admin_commands(t); }

}  // namespace tessaline::sync
