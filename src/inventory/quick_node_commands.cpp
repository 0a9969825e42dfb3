// Servers made from other commands' data: the server a quick connection keeps, the mirror list
// saved with a server, and the editor label that change tracking stamps on changed rows.
#include "inventory/inventory.hpp"
#include "inventory/record_frame.hpp"
#include "lib/record_readers.hpp"
#include "ssh_manager/host_name.hpp"
#include "ssh_manager/private_keys.hpp"
#include "ssh_manager/ssh_record_readers.hpp"

namespace tessaline::inventory {

// Three commands change a profile's database under its connection lock and then save the vault
// file once that lock is free. One finds or creates a server row from quick-connect credentials,
// one adds a local and remote pair to a server's JSON list, and one sets or clears a label in
// sync_meta. The first two run whole on the blocking pool and end their lock scope before
// save_then. The label command is itself a coroutine: it sends just its database step to the pool,
// then awaits the save.
Result<std::string> query_server_mirrors(Database& db, std::int32_t server_id) {
  auto st = query_one_row(db, "SELECT mirrors FROM servers WHERE id = ?1", server_id);
  if (!st) return std::unexpected(st.error());
  auto text = st->column_opt_text(0);
  if (!text) return std::unexpected(text.error());
  return text->value_or("[]");
}

// Compares both paths byte for byte, so "/a" and "/a/" count as different. Entries that are not
// objects, or lack either string member, never match and stay in the list.
void drop_same_mirror(std::vector<Json>& list, std::string_view local, std::string_view remote) {
  auto same = [&](const Json& v) {
    if (!v.is_object()) return false;
    auto l = v.find("local");
    auto r = v.find("remote");
    return l != v.end() && r != v.end() && l->is_string() && r->is_string() &&
           l->get_ref<const std::string&>() == local && r->get_ref<const std::string&>() == remote;
  };
  std::erase_if(list, same);
}

// Matches only undeleted servers outside any folder. A stored NULL username compares as '', so it
// does not match a login of "root". An error means the query failed; an empty optional means it
// ran and found nothing.
Result<std::optional<std::int64_t>> find_quick_node(Database& db, std::string_view host, std::int32_t port,
                                                    std::string_view login) {
  auto st = db.prepare(
      "SELECT id FROM servers WHERE deleted = 0 AND folder_id IS NULL AND host = ?1 AND port = ?2 AND "
      "COALESCE(username,'') = ?3 LIMIT 1");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(host, port, login); !b) return std::unexpected(b.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  auto id = st->column_int64(0);
  if (!id) return std::unexpected(id.error());
  return std::optional<std::int64_t>(*id);
}

namespace {

// The key row and the server row of a new quick-connect node stand or fall together.
Result<std::int64_t> insert_quick_node(Database& db, const ssh::QuickAuth& auth, const std::string& user,
                                       const std::string& name, bool with_key) {
  std::optional<std::int64_t> key_id;
  if (with_key) {
    auto r = db.execute("INSERT INTO ssh_keys (name, public_key, private_key, passphrase) VALUES (?1, ?2, ?3, ?4)",
                        name, "", *auth.private_key, auth.passphrase);
    if (!r) return std::unexpected("[DATABASE] QUICK_KEY_INSERT_FAILED: " + r.error());
    // Must be read before the server insert below, which replaces the connection's last rowid with
    // its own.
    key_id = db.last_insert_rowid();
  }
  // A key login stores no password on the server row, even if one was given; the passphrase went
  // into the key row.
  const std::optional<std::string> password = with_key ? std::nullopt : auth.password;
  auto r = db.execute(
      "INSERT INTO servers (name, host, port, username, password, credential_id, folder_id, proxy_type, proxy_host, "
      "proxy_port, tunnels, auth_type, key_id, autostart, mirrors, color) VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL, "
      "'none', '', 1080, '[]', ?6, ?7, 0, '[]', NULL)",
      name, auth.host, auth.port, user, password, std::string(with_key ? "custom_key" : "custom_pass"), key_id);
  if (!r) return std::unexpected("[DATABASE] QUICK_NODE_INSERT_FAILED: " + r.error());
  // Kept for the placement below, which puts the node after the highest position among folderless
  // servers: 0, 1, 2 gives 3, and with no other such server -1 + 1 gives 0.
  const std::int64_t id = db.last_insert_rowid();
  // A failed placement leaves the node at position 0.
  (void)db.execute(
      "UPDATE servers SET position = COALESCE((SELECT MAX(position) FROM servers WHERE id != ?1 AND folder_id IS "
      "NULL), -1) + 1 WHERE id = ?1",
      id);
  return id;
}

// Saving the same host, port and login again answers the id of the existing server and leaves its
// row as it is. Otherwise the new id is answered, but only once the vault file has been saved.
CommandResult save_quick_connect_node(App& app, const Args& args) {
  auto auth = ssh::parse_quick_auth_arg(args, "auth");
  if (!auth) return fail(auth.error());
  if (auto valid = ssh::check_host_name(auth->host); !valid) return fail(valid.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  // Declared outside the block so that the id outlives the lock guard, which has to be gone before
  // save_then runs.
  std::int64_t id = 0;
  {
    auto g = vault::lock_open_database(**state);
    if (!g) return fail(g.error());
    Database& db = ***g;
    std::string user(trim_unicode(auth->username));
    // The default is applied before the lookup, so a blank login finds the "root" server that an
    // earlier blank login created.
    if (user.empty()) user = "root";
    auto found = find_quick_node(db, auth->host, auth->port, user);
    if (!found) return fail("[DATABASE] QUICK_NODE_LOOKUP_FAILED: " + found.error());
    if (*found) return ok_json(Json(**found));
    const std::string name = user + "@" + auth->host;
    // A key of nothing but white space counts as no key, and the node falls back to the password.
    const bool with_key = auth->private_key && !trim_unicode(*auth->private_key).empty();
    if (with_key) {
      // Checked before BEGIN, so a refused key can return at once with no transaction left open.
      if (auto c = ssh::check_private_key(*auth->private_key); !c) return fail(c.error());
    }
    if (auto b = db.exec("BEGIN"); !b) return fail("[DATABASE] QUICK_NODE_INSERT_FAILED: " + b.error());
    auto inserted = insert_quick_node(db, *auth, user, name, with_key);
    if (inserted) {
      // A failed COMMIT becomes a failed insert, so it reaches the same ROLLBACK and the
      // connection is not left inside a transaction.
      if (auto c = db.exec("COMMIT"); !c)
        inserted = std::unexpected("[DATABASE] QUICK_NODE_INSERT_FAILED: " + c.error());
    }
    if (!inserted) {
      (void)db.exec("ROLLBACK");
      return fail(inserted.error());
    }
    id = *inserted;
  }
  return save_then(**state, ok_json(Json(id)));
}

// Adds the pair at the end of the list, first removing an equal one: adding A to [A, B] stores [B,
// A]. The mirror is stored whole, with whatever other members it carries. An unknown server id
// fails at the lookup.
CommandResult add_mirror_to_server(App& app, const Args& args) {
  auto server_id = args.get<std::int32_t>("serverId");
  if (!server_id) return fail(server_id.error());
  auto mirror = args.get<Json>("mirror");
  if (!mirror) return fail(mirror.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  {
    auto g = vault::lock_open_database(**state);
    if (!g) return fail(g.error());
    Database& db = ***g;
    // The list is read and written back under one hold of the lock, so another command taking that
    // lock cannot change it in between.
    auto stored = query_server_mirrors(db, *server_id);
    if (!stored) return fail("[DATABASE] SERVER_LOOKUP_FAILED: " + stored.error());
    // An unreadable stored list is replaced rather than refused.
    std::vector<Json> list = parse_json_array(*stored).value_or(std::vector<Json>{});
    // A mirror that is not an object, or a member that is missing or not a string, reads as empty
    // text and is refused by the check below.
    auto text_member = [&](const char* key) {
      if (!mirror->is_object()) return std::string();
      auto it = mirror->find(key);
      return it != mirror->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Both paths are copies, taken before the mirror is moved into the list.
    const std::string local = text_member("local");
    const std::string remote = text_member("remote");
    if (local.empty() || remote.empty()) return fail("mirror needs both local and remote paths");
    drop_same_mirror(list, local, remote);
    list.push_back(std::move(*mirror));
    std::string text;
    // Serialising can throw, for example on text that is not valid UTF-8; the stored list is then
    // still untouched.
    try {
      text = Json(std::move(list)).dump();
    } catch (const std::exception& e) {
      return fail(std::string("[DATABASE] SERIALIZE_FAILED: ") + e.what());
    }
    if (auto r = run_statement(db, "[DATABASE] MIRROR_SAVE_FAILED: ", "UPDATE servers SET mirrors = ?1 WHERE id = ?2",
                               text, *server_id);
        !r)
      return fail(r.error());
  }
  return save_then(**state, ok_null());
}

// Takes the arguments by value, since the coroutine suspends while it still needs them. A label
// that is blank after trimming removes the stored row instead of storing empty text.
asio::awaitable<CommandResult> set_editor_label(App& app, Args args) {
  auto label = args.get<std::string>("label");
  if (!label) co_return fail(label.error());
  const std::string trimmed(trim_unicode(*label));
  auto state = db_state(app, args);
  if (!state) co_return fail(state.error());
  // Captures locals by reference, which holds because the coroutine awaits the job at once and its
  // frame keeps them alive. The lock guard ends with this call, before the save starts.
  auto store = [&]() -> CommandResult {
    auto g = vault::lock_open_database(**state, "[STATE] LOCK_CONN", "[STATE] DB_NOT_OPEN");
    if (!g) return fail(g.error());
    Database& db = ***g;
    if (!trimmed.empty()) {
      if (auto r = run_statement(db, "[SYNC] EDITOR_SET: ",
                                 "INSERT INTO sync_meta(key,value) VALUES('editor_label',?1) ON CONFLICT(key) DO "
                                 "UPDATE SET value=excluded.value",
                                 trimmed);
          !r)
        return fail(r.error());
    } else if (auto r = run_statement(db, "[SYNC] EDITOR_CLEAR: ", "DELETE FROM sync_meta WHERE key='editor_label'");
               !r) {
      return fail(r.error());
    }
    return ok_null();
  };
  CommandResult stored = co_await run_on_pool(app, store);
  // A failed database step answers its own error and skips the save.
  if (!stored) co_return stored;
  vault::VaultWriteOptions options;
  // Its own shared pointer to the state, handed to the save that runs across the next suspension.
  std::shared_ptr<vault::DbState> db = *state;
  auto saved = co_await vault::save_vault_file(app.runtime().blocking_pool(), db, options);
  if (!saved) co_return fail(saved.error());
  co_return ok_null();
}

}  // namespace

// The two plain functions need pool_task to become coroutines on the pool; set_editor_label
// already is one and is registered directly.
void register_quick_node_commands(CommandTable& t) {
  t.add_spawned("save_quick_connect_node", pool_task<save_quick_connect_node>);
  t.add_spawned("add_mirror_to_server", pool_task<add_mirror_to_server>);
  t.add_spawned("set_editor_label", set_editor_label);
}

}  // namespace tessaline::inventory
