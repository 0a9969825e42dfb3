// The commands with which a share's owner and members manage it: roles, revocation with a new
// data key, leaving, deleting and stopping a share, and the open profile's share status.
#pragma once

#include "lib/dispatch.hpp"

namespace tessaline::sync {

void register_share_admin_commands(CommandTable& t);

}  // namespace tessaline::sync
