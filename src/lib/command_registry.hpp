// Each subsystem registers its own commands; the dispatcher's table is built from these.
#pragma once

#include "lib/dispatch.hpp"

namespace tessaline {
namespace about { void register_commands(CommandTable& t); }
namespace vault { void register_commands(CommandTable&); }
namespace ssh { void register_commands(CommandTable&); }
namespace inventory { void register_commands(CommandTable&); }
}  // namespace tessaline
