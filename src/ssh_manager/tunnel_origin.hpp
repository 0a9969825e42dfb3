// Where a server's saved tunnels came from. In a shared profile they may have been saved by another
// member; the connect target carries that finding, read with the server's row, and the tunnel
// subsystem holds back what such a list would open beyond this computer (tunnel/working_list.hpp).
#pragma once

#include <cstdint>

#include "vault/database.hpp"

namespace tessaline::ssh {

// Whether the server's saved tunnels may have come from elsewhere: the profile is shared and the
// server's current tunnels text is not the one this profile last saved itself (another member's,
// or one synced from another device). A failed read counts as from elsewhere.
bool saved_by_another_member(vault::Database& db, std::int32_t server_id);

}  // namespace tessaline::ssh
