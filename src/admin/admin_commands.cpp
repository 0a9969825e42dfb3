#include "admin/admin_commands.hpp"

#include "admin/admin.hpp"

namespace tessaline::admin {

void register_commands(CommandTable& t) {
  t.add_spawned("ssh_info_probe_section", ssh_info_probe_section);
  t.add_spawned("ssh_systemctl_action", ssh_systemctl_action);
  t.add_spawned("ssh_kill_process", ssh_kill_process);
  t.add_spawned("ssh_iptables_chain", ssh_iptables_chain);
  t.add_spawned("ssh_nft_chain", ssh_nft_chain);
}

}  // namespace tessaline::admin
