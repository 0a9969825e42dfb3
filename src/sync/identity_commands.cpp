// The account's sharing identity: its status, unlocking the published one or making a first one,
// and replacing it. The unlocked identity lives only in the cloud session; nothing here touches a
// profile or a local file.
#include "lib/hex.hpp"
#include "sync/share_commands.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;

constexpr const char* kEmptyPassphrase = "[SHARE] EMPTY_PASSPHRASE";

std::expected<SecretString, std::string> passphrase_arg(const Args& args) {
  auto text = args.get<std::string>("encPassphrase");
  if (!text) return std::unexpected(text.error());
  return SecretString::take(*text);
}

CommandResult unlocked_status(std::string public_key_hex) {
  return serialize_identity_status(IdentityStatus{true, true, std::move(public_key_hex)});
}

// The key derivation takes tens of megabytes and a noticeable time: it runs on the blocking
// pool, never on a runtime thread.
asio::awaitable<std::expected<NewIdentity, std::string>> make_identity(App& app, const SecretString& passphrase) {
  const SecretString* phrase = &passphrase;
  auto job = [phrase] { return create_sharing_identity(*phrase); };
  std::expected<NewIdentity, std::string> made = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
  co_return made;
}

// Publishes a new identity and, only once the service holds it, unlocks it in this run.
Task publish_new_identity(App& app, cloud::CloudState& cloud, const SecretString& passphrase) {
  auto made = co_await make_identity(app, passphrase);
  if (!made) co_return fail(made.error());
  const PublishedIdentity& published = made->published;
  auto sent = co_await cloud::publish_identity_keys(app, cloud, published.public_key, published.wrapped_privkey,
                                                    published.enc_salt);
  if (!sent) co_return fail(sent.error());
  co_await cloud::set_unlocked_identity(cloud, to_session_identity(made->identity));
  co_return unlocked_status(published.public_key);
}

Task identity_status(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  if (auto unlocked = co_await cloud::get_unlocked_identity(**cloud)) {
    co_return unlocked_status(hex_encode(to_sealing_identity(*unlocked).public_key()));
  }
  if (!co_await cloud::get_cloud_token(**cloud)) co_return serialize_identity_status(IdentityStatus{});
  auto keys = co_await cloud::fetch_my_keys(app, **cloud);
  if (!keys) co_return fail(keys.error());
  co_return serialize_identity_status(IdentityStatus{keys->exists, false, keys->public_key});
}

Task setup_identity(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto passphrase = passphrase_arg(args);
  if (!passphrase) co_return fail(passphrase.error());
  if (passphrase->empty()) co_return fail(kEmptyPassphrase);
  auto keys = co_await cloud::fetch_my_keys(app, **cloud);
  if (!keys) co_return fail(keys.error());
  if (!keys->exists) {
    if (auto ok = check_new_passphrase(*passphrase); !ok) co_return fail(ok.error());
    co_return co_await publish_new_identity(app, **cloud, *passphrase);
  }
  // Unlocking: no length rule, since the passphrase was chosen when the identity was made.
  const SecretString* phrase = &*passphrase;
  const cloud::MyKeys* stored = &*keys;
  auto job = [phrase, stored] {
    return open_published_identity(*phrase, stored->enc_salt, stored->wrapped_privkey, stored->public_key);
  };
  std::expected<SharingIdentity, std::string> opened =
      co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
  if (!opened) co_return fail(opened.error());
  co_await cloud::set_unlocked_identity(**cloud, to_session_identity(*opened));
  co_return unlocked_status(*keys->public_key);
}

// The service's current identity is not read: publishing replaces it.
Task reset_identity(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto passphrase = passphrase_arg(args);
  if (!passphrase) co_return fail(passphrase.error());
  if (auto ok = check_new_passphrase(*passphrase); !ok) co_return fail(ok.error());
  co_return co_await publish_new_identity(app, **cloud, *passphrase);
}

}  // namespace

void register_identity_commands(CommandTable& t) {
  t.add_spawned("identity_status", identity_status);
  t.add_spawned("setup_identity", setup_identity);
  t.add_spawned("reset_identity", reset_identity);
}

}  // namespace tessaline::sync
