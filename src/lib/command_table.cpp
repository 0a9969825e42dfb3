/*
 * Builds the command table once, on first use; a malformed or repeated name throws from that call.
 */
#include "lib/command_registry.hpp"

namespace tessaline {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    about::register_commands(t);
    vault::register_commands(t);
    ssh::register_commands(t);
    inventory::register_commands(t);
    return t;
  }();
  return table;
}

}  // namespace tessaline
