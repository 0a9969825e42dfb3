// The seven synchronised record types: which columns of each table travel in a record's payload,
// and which links to other rows travel as the linked row's uuid instead of its local id. Export
// and merge both walk this one list, in its order: every referenced type comes before the types
// that refer to it, so a merged row finds the rows it links to already in place.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tessaline::sync {

struct SyncLink {
  const char* payload_key;
  const char* local_column;
  const char* referenced_table;
  // A required link's row cannot exist without its target (a monitor configuration without its
  // server); an optional one is simply cleared when the target is unknown.
  bool required = false;
};

struct SyncEntity {
  const char* table;
  std::span<const char* const> columns;
  std::span<const SyncLink> links;
};

namespace entity_parts {
inline constexpr std::array<const char*, 5> kSshKeyColumns{"name", "public_key", "private_key", "passphrase",
                                                           "edited_by"};
inline constexpr std::array<const char*, 3> kFolderColumns{"name", "color", "edited_by"};
inline constexpr std::array<SyncLink, 1> kFolderLinks{{{"parent_uuid", "parent_id", "folders", false}}};
inline constexpr std::array<const char*, 5> kCredentialColumns{"name", "auth_type", "username", "password",
                                                               "edited_by"};
inline constexpr std::array<SyncLink, 1> kCredentialLinks{{{"key_uuid", "key_id", "ssh_keys", false}}};
inline constexpr std::array<const char*, 17> kServerColumns{
    "name",       "host",       "port",           "username",  "password",  "proxy_type",
    "proxy_host", "proxy_port", "tunnels",        "auth_type", "autostart", "mirrors",
    "color",      "notes",      "run_on_connect", "position",  "edited_by"};
inline constexpr std::array<SyncLink, 4> kServerLinks{{{"credential_uuid", "credential_id", "credentials", false},
                                                       {"folder_uuid", "folder_id", "folders", false},
                                                       {"key_uuid", "key_id", "ssh_keys", false},
                                                       {"jump_uuid", "jump_host_id", "servers", false}}};
inline constexpr std::array<const char*, 3> kCommandColumns{"title", "content", "edited_by"};
inline constexpr std::array<const char*, 3> kNoteColumns{"title", "body", "edited_by"};
inline constexpr std::array<const char*, 3> kMonitorColumns{"enabled_metrics", "custom_metrics", "edited_by"};
inline constexpr std::array<SyncLink, 1> kMonitorLinks{{{"node_uuid", "node_id", "servers", true}}};
}  // namespace entity_parts

inline constexpr std::array<SyncEntity, 7> SYNC_ENTITIES{{
    {"ssh_keys", entity_parts::kSshKeyColumns, {}},
    {"folders", entity_parts::kFolderColumns, entity_parts::kFolderLinks},
    {"credentials", entity_parts::kCredentialColumns, entity_parts::kCredentialLinks},
    {"servers", entity_parts::kServerColumns, entity_parts::kServerLinks},
    {"commands", entity_parts::kCommandColumns, {}},
    {"notes", entity_parts::kNoteColumns, {}},
    {"monitor_configs", entity_parts::kMonitorColumns, entity_parts::kMonitorLinks},
}};

// The entity of a record type, or null for a type that is not synchronised (the escrow record).
inline const SyncEntity* find_sync_entity(std::string_view table) {
  for (const auto& e : SYNC_ENTITIES) {
    if (table == e.table) return &e;
  }
  return nullptr;
}

}  // namespace tessaline::sync
