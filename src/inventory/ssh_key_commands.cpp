// Saved SSH keys: stored after the private-key format check, listed without secrets, revealed on
// request, and generated as Ed25519 keys.
#include "inventory/inventory.hpp"
#include "inventory/record_frame.hpp"
#include "ssh_manager/private_keys.hpp"

namespace tessaline::inventory {

namespace {

// What add and edit have in common. No passphrase is bound as NULL, which differs from an empty
// one.
struct KeyForm {
  std::string name, public_key, private_key;
  std::optional<std::string> passphrase;
};

// Fails on the first bad argument, before the database is touched. The format check gets the
// private key text alone, so it doesn't compare the key with the passphrase or the public key.
Result<KeyForm> read_key_form(const Args& args) {
  auto name = args.get<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto public_key = args.get<std::string>("publicKey");
  if (!public_key) return std::unexpected(public_key.error());
  auto private_key = args.get<std::string>("privateKey");
  if (!private_key) return std::unexpected(private_key.error());
  auto passphrase = args.get_opt<std::string>("passphrase");
  if (!passphrase) return std::unexpected(passphrase.error());
  // The key text is stored exactly as pasted; the check only looks at it.
  if (auto c = ssh::check_private_key(*private_key); !c) return std::unexpected(c.error());
  return KeyForm{std::move(*name), std::move(*public_key), std::move(*private_key), std::move(*passphrase)};
}

CommandResult add_ssh_key(App& app, const Args& args) {
  auto f = read_key_form(args);
  if (!f) return fail(f.error());
  return change_command(app, args, "[DATABASE] KEY_INSERT_FAILED: ",
                        "INSERT INTO ssh_keys (name, public_key, private_key, passphrase) VALUES (?1, ?2, ?3, ?4)",
                        f->name, f->public_key, f->private_key, f->passphrase);
}

// Replaces all four columns. There is no way here to keep an old value: an edit without a
// passphrase sets the stored one to NULL, and the private key must be sent again.
CommandResult edit_ssh_key(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto f = read_key_form(args);
  if (!f) return fail(f.error());
  return change_command(app, args, "[DATABASE] KEY_UPDATE_FAILED: ",
                        "UPDATE ssh_keys SET name=?1, public_key=?2, private_key=?3, passphrase=?4 WHERE id=?5",
                        f->name, f->public_key, f->private_key, f->passphrase, *id);
}

CommandResult delete_ssh_key(App& app, const Args& args) {
  return delete_by_id_command(app, args, "[DATABASE] KEY_DELETE_FAILED: ", "DELETE FROM ssh_keys WHERE id=?1");
}

// Column numbers follow the SELECT in get_ssh_keys, so the two must change together. The private
// key and passphrase are read only to derive the two has_ flags, and their text never enters the
// row. A column that can't be read fails the row instead of being left out.
Result<Json> key_row(const Statement& st) {
  auto private_key = st.column_opt_text(3);
  if (!private_key) return std::unexpected(private_key.error());
  auto passphrase = st.column_opt_text(4);
  if (!passphrase) return std::unexpected(passphrase.error());
  auto id = column_int32(st, 0);
  if (!id) return std::unexpected(id.error());
  auto name = st.column_text(1);
  if (!name) return std::unexpected(name.error());
  auto public_key = st.column_text(2);
  if (!public_key) return std::unexpected(public_key.error());
  return Json{{"id", *id},
              {"name", *name},
              {"public_key", *public_key},
              {"has_private_key", has_text(*private_key)},
              {"has_passphrase", has_text(*passphrase)}};
}

CommandResult get_ssh_keys(App& app, const Args& args) {
  return list_command(app, args, "SELECT id, name, public_key, private_key, passphrase, uuid FROM ssh_keys", key_row);
}

// The reader's columns 0 and 1 are the private key and passphrase, the reverse of the order in the
// reply. Each value goes through encode_json, which takes care of quotes and line breaks in the
// key. A NULL column becomes JSON null, so a key stored without a passphrase gives
// "passphrase":null rather than an empty string.
CommandResult reveal_ssh_key(App& app, const Args& args) {
  auto read = [](const Statement& st) -> Result<std::string> {
    auto private_key = st.column_opt_text(0);
    if (!private_key) return std::unexpected(private_key.error());
    auto passphrase = st.column_opt_text(1);
    if (!passphrase) return std::unexpected(passphrase.error());
    // Written by hand so the two members keep this order.
    return std::string("{\"passphrase\":") + encode_json(*passphrase ? Json(**passphrase) : Json(nullptr)) +
           ",\"private_key\":" + encode_json(*private_key ? Json(**private_key) : Json(nullptr)) + "}";
  };
  return reveal_command(app, args, "SELECT private_key, passphrase FROM ssh_keys WHERE id = ?1", read);
}

// Takes only a name from the caller. The insert doesn't set a passphrase, and the generated key
// text skips the check that pasted keys go through.
CommandResult generate_ssh_key(App& app, const Args& args) {
  auto name = args.get<std::string>("name");
  if (!name) return fail(name.error());
  // The key is made before the profile is looked at; with no profile it is simply dropped.
  auto key = generate_ed25519_key();
  if (!key) return fail(key.error());
  auto state = db_state(app, args);
  if (!state) return fail(state.error());
  // The result is held rather than returned at once, so that the key text can be overwritten
  // whether or not the insert worked. Clearing it any earlier would store zeros.
  CommandResult r = change_command(**state, "[DATABASE] KEY_INSERT_FAILED: ",
                                   "INSERT INTO ssh_keys (name, public_key, private_key) VALUES (?1, ?2, ?3)", *name,
                                   key->public_line, key->private_text);
  std::fill(key->private_text.begin(), key->private_text.end(), '\0');
  return r;
}

}  // namespace

// All six handlers are plain functions, so each is wrapped in pool_task, key generation included.
void register_ssh_key_commands(CommandTable& t) {
  t.add_spawned("add_ssh_key", pool_task<add_ssh_key>);
  t.add_spawned("edit_ssh_key", pool_task<edit_ssh_key>);
  t.add_spawned("delete_ssh_key", pool_task<delete_ssh_key>);
  t.add_spawned("get_ssh_keys", pool_task<get_ssh_keys>);
  t.add_spawned("reveal_ssh_key", pool_task<reveal_ssh_key>);
  t.add_spawned("generate_ssh_key", pool_task<generate_ssh_key>);
}

}  // namespace tessaline::inventory
