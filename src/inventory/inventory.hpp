// What other subsystems use of the saved inventory: its command registration, the two importers'
// readers, Ed25519 key generation in the OpenSSH formats, and the small server-row lookups the
// mirror and quick-connect commands share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inventory_records.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/json_value.hpp"
#include "vault/vault.hpp"

namespace tessaline::inventory {

// One proposed host of either importer; the JSON form is the shared SshConfigHost record.
using ImportedHost = SshConfigHost;

// The OpenSSH client configuration reader. `path` none or blank reads ~/.ssh/config. Only a
// regular file of at most a few MiB is read; the call blocks (the command runs it on the pool).
Result<std::vector<ImportedHost>> import_ssh_config(const std::optional<std::string>& path);
// The text reader alone, for a file already in memory.
std::vector<ImportedHost> parse_ssh_config_text(std::string_view text);

// Text pasted from another SSH client: a JSON array, a PuTTY .reg export or a MobaXterm block.
Result<std::vector<ImportedHost>> import_client_sessions(std::string_view text);

// A new Ed25519 key pair: the OpenSSH public-key line (no comment) and the unencrypted
// "openssh-key-v1" private text with LF line ends.
struct GeneratedKey {
  std::string public_line;
  std::string private_text;
};
Result<GeneratedKey> generate_ed25519_key();

// The server's mirrors text ("[]" for NULL); "Query returned no rows" for an unknown id.
Result<std::string> query_server_mirrors(vault::Database& db, std::int32_t server_id);
// Removes every entry whose "local" and "remote" are strings equal to the given paths.
void drop_same_mirror(std::vector<Json>& list, std::string_view local, std::string_view remote);
// The top-level, not-deleted server with this host, port and login (NULL username matches "").
Result<std::optional<std::int64_t>> find_quick_node(vault::Database& db, std::string_view host, std::int32_t port,
                                                    std::string_view login);

// Work of the subsystems beside the inventory that its changes start. The composition root
// installs them in each App it builds; a hook that is not installed does nothing.
struct InventoryHooks {
  // A server leaves the inventory (deleted alone or with its folder): its monitor stops.
  std::function<asio::awaitable<void>(App&, std::int32_t)> stop_server_monitor;
};
void set_inventory_hooks(App& app, InventoryHooks hooks);

void register_commands(CommandTable& t);

}  // namespace tessaline::inventory
