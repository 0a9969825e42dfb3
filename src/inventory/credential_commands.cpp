// Shared logins: a user name with a password or a saved SSH key. The list never carries the
// password; only the reveal command hands one out.
#include "inventory/record_frame.hpp"

namespace tessaline::inventory {

namespace {

struct CredentialForm {
  std::string name, auth_type, username;
  std::optional<std::string> password;
  std::optional<std::int32_t> key_id;
};

Result<CredentialForm> read_credential_form(const Args& args) {
  CredentialForm f;
  auto name = args.get<std::string>("name");
  if (!name) return std::unexpected(name.error());
  auto auth_type = args.get<std::string>("authType");
  if (!auth_type) return std::unexpected(auth_type.error());
  auto username = args.get<std::string>("username");
  if (!username) return std::unexpected(username.error());
  auto password = args.get_opt<std::string>("password");
  if (!password) return std::unexpected(password.error());
  auto key_id = args.get_opt<std::int32_t>("keyId");
  if (!key_id) return std::unexpected(key_id.error());
  return CredentialForm{std::move(*name), std::move(*auth_type), std::move(*username), std::move(*password), *key_id};
}

CommandResult add_credential(App& app, const Args& args) {
  auto f = read_credential_form(args);
  if (!f) return fail(f.error());
  return change_command(app, args, "[DATABASE] CREDENTIAL_INSERT_FAILED: ",
                        "INSERT INTO credentials (name, auth_type, username, password, key_id) VALUES (?1, ?2, ?3, ?4, "
                        "?5)",
                        f->name, f->auth_type, f->username, f->password, f->key_id);
}

CommandResult edit_credential(App& app, const Args& args) {
  auto id = args.get<std::int32_t>("id");
  if (!id) return fail(id.error());
  auto f = read_credential_form(args);
  if (!f) return fail(f.error());
  return change_command(app, args, "[DATABASE] CREDENTIAL_UPDATE_FAILED: ",
                        "UPDATE credentials SET name=?1, auth_type=?2, username=?3, password=?4, key_id=?5 WHERE id=?6",
                        f->name, f->auth_type, f->username, f->password, f->key_id, *id);
}

CommandResult delete_credential(App& app, const Args& args) {
  return delete_by_id_command(app, args,
                              "[DATABASE] CREDENTIAL_DELETE_FAILED: ", "DELETE FROM credentials WHERE id=?1");
}

Result<Json> credential_row(const Statement& st) {
  auto password = st.column_opt_text(4);
  if (!password) return std::unexpected(password.error());
  auto id = column_int32(st, 0);
  if (!id) return std::unexpected(id.error());
  auto name = st.column_text(1);
  if (!name) return std::unexpected(name.error());
  auto auth_type = st.column_text(2);
  if (!auth_type) return std::unexpected(auth_type.error());
  auto username = st.column_text(3);
  if (!username) return std::unexpected(username.error());
  auto key_id = column_opt_int32(st, 5);
  if (!key_id) return std::unexpected(key_id.error());
  return Json{{"id", *id},
              {"name", *name},
              {"auth_type", *auth_type},
              {"username", *username},
              {"has_password", has_text(*password)},
              {"key_id", *key_id ? Json(**key_id) : Json(nullptr)}};
}

CommandResult get_credentials(App& app, const Args& args) {
  return list_command(app, args, "SELECT id, name, auth_type, username, password, key_id, uuid FROM credentials",
                      credential_row);
}

CommandResult reveal_credential_password(App& app, const Args& args) {
  return reveal_password_command(app, args, "SELECT password FROM credentials WHERE id = ?1");
}

}  // namespace

void register_credential_commands(CommandTable& t) {
  t.add_spawned("add_credential", pool_task<add_credential>);
  t.add_spawned("edit_credential", pool_task<edit_credential>);
  t.add_spawned("delete_credential", pool_task<delete_credential>);
  t.add_spawned("get_credentials", pool_task<get_credentials>);
  t.add_spawned("reveal_credential_password", pool_task<reveal_credential_password>);
}

}  // namespace tessaline::inventory
