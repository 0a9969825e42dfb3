// The owner's and the members' administration of a share: roles, revoking a member (which
// replaces the share's data key, so that what is synced afterwards is sealed with a key the
// removed member never received), leaving and deleting a share, stopping the sharing of the open
// profile, and the open profile's share status.
//
// The service decides who may do what; these commands send the request and report its answer.
// No DbState lock is held across a request: every write after a request goes through
// change_bound_profile, which refuses when the open profile is no longer the one that was read.
#include "sync/share_admin_commands.hpp"

#include <cstdio>

#include "cloud/cloud.hpp"
#include "sync/profile_share_binding.hpp"
#include "sync/share_commands.hpp"
#include "sync/share_reseal.hpp"
#include "sync/sync.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;
using Step = std::expected<void, std::string>;

constexpr const char* kBadRoleCode = "[SHARE] BAD_ROLE";
constexpr const char* kIdentityLockedCode = "[SHARE] IDENTITY_LOCKED";
constexpr const char* kNotShared = "[SHARE] NOT_SHARED: this profile isn't shared";
constexpr const char* kLockFailed = "[STATE] LOCK_FAILED";
constexpr const char* kDefaultShareName = "profile";
constexpr const char* kClearShareSql =
    "DELETE FROM sync_meta WHERE key IN ('share_id','share_role','share_name','share_grant','reseal_pending',"
    "'old_key_copies')";

std::expected<std::shared_ptr<cloud::CloudState>, std::string> cloud_state(App& app, const Args& args) {
  return app.states().for_command<cloud::CloudState>("cloud", args.command());
}

std::expected<std::shared_ptr<vault::DbState>, std::string> db_state(App& app, const Args& args) {
  return app.states().for_command<vault::DbState>("dbState", args.command());
}

std::string rotation_failed(std::int64_t member_user_id, const std::string& why) {
  return "[SHARE] REVOKED_BUT_KEY_NOT_ROTATED: " + std::to_string(member_user_id) +
         " is out of the share, but the shared key could not be replaced (" + why +
         "). They can no longer reach the server, but they still hold the old key \xE2\x80\x94 retry from the "
         "members list to rotate it.";
}

// The name a share goes by when its profile stored none: the selected profile's.
std::expected<std::string, std::string> share_name_or_default(vault::DbState& state) {
  auto g = state.profile.lock();
  if (!g) return std::unexpected(std::string(kLockFailed));
  return **g ? ***g : std::string(kDefaultShareName);
}

struct RevokeContext {
  ShareBinding binding;
  std::string share_name;
};

// Step 2 of a revocation: the open profile's binding, which must be this share, and the name
// the share is registered under again.
std::expected<RevokeContext, std::string> read_revoke_context(vault::DbState& state) {
  auto binding = read_share_binding(state);
  if (!binding) return std::unexpected(binding.error());
  RevokeContext ctx{std::move(*binding), {}};
  if (ctx.binding.share_name) {
    ctx.share_name = *ctx.binding.share_name;
    return ctx;
  }
  auto name = share_name_or_default(state);
  if (!name) return std::unexpected(name.error());
  ctx.share_name = std::move(*name);
  return ctx;
}

// Steps 3 to 7: a new key registered for the owner and sealed for every remaining member.
// Answers the new key; the members whose invitation failed are added to `not_resealed`.
struct RotatedKey {
  vault::VaultKey key;
  std::string own_grant;  // hex, as registered for the owner
};

asio::awaitable<std::expected<RotatedKey, std::string>> rotate_share_key(App& app, cloud::CloudState& cloud,
                                                                         const std::string& share_id,
                                                                         const std::string& share_name,
                                                                         std::vector<std::string>& not_resealed) {
  auto unlocked = co_await cloud::get_unlocked_identity(cloud);
  if (!unlocked) co_return std::unexpected(std::string(kIdentityLockedCode));
  const SharingIdentity identity = SharingIdentity::from_bytes(std::span<const std::uint8_t, 64>(unlocked->bytes));
  unlocked->wipe();

  vault::VaultKey fresh;
  if (!vault::fill_random(fresh.bytes)) co_return std::unexpected(std::string(vault::kRandomSourceFailed));

  auto own_grant = seal_for_member(identity.public_key(), fresh.bytes);
  if (!own_grant) co_return std::unexpected(own_grant.error());
  // The owner's copy must really be replaced: a profile whose key the service does not hold
  // would take the old one back at its next sync round, and the members could not read it.
  std::string own_hex = hex_encode(*own_grant);
  auto created = co_await cloud::create_share_remote(app, cloud, share_id, share_name, own_hex);
  if (!created) co_return std::unexpected(created.error());
  if (auto ok = cloud::share_created_or_error(*created); !ok) co_return std::unexpected(ok.error());

  auto members = co_await cloud::fetch_share_members(app, cloud, share_id);
  if (!members) co_return std::unexpected(members.error());
  for (const auto& m : *members) {
    if (m.role == kOwnerRole || m.status == kRevokedStatus) continue;
    const ResealOutcome sent = co_await reseal_to_member(app, cloud, share_id, m, fresh.bytes);
    if (sent.end == ResealEnd::kFailed) co_return std::unexpected(sent.error);
    // Left without the new key (reported below), and tried again in the owner's next rounds.
    if (sent.end == ResealEnd::kNotSent) not_resealed.push_back(m.email);
  }
  co_return RotatedKey{fresh, std::move(own_hex)};
}

Task share_set_role(App& app, Args args) {
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto member = args.get<std::int64_t>("memberUserId");
  if (!member) co_return fail(member.error());
  auto role = args.get<std::string>("role");
  if (!role) co_return fail(role.error());
  if (*role != "editor" && *role != "user") co_return fail(kBadRoleCode);
  auto r = co_await cloud::set_share_role_remote(app, **cloud, *share_id, *member, *role);
  if (!r) co_return fail(r.error());
  co_return ok_null();
}

Task share_revoke(App& app, Args args) {
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto db = db_state(app, args);
  if (!db) co_return fail(db.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto member = args.get<std::int64_t>("memberUserId");
  if (!member) co_return fail(member.error());

  auto revoked = co_await cloud::revoke_share_member_remote(app, **cloud, *share_id, *member);
  if (!revoked) co_return fail(revoked.error());

  vault::DbState& state = **db;
  auto read_context = [&state] { return read_revoke_context(state); };
  std::expected<RevokeContext, std::string> ctx =
      co_await run_blocking(app.runtime().blocking_pool(), std::move(read_context));
  if (!ctx) co_return fail(ctx.error());
  // The new key is kept only by the profile of this share: with another one open, nothing is
  // rotated and the owner retries once the right profile is open.
  if (ctx->binding.share_id != *share_id) co_return fail(rotation_failed(*member, std::string(kNotThisShare)));

  std::vector<std::string> not_resealed;
  auto fresh = co_await rotate_share_key(app, **cloud, *share_id, ctx->share_name, not_resealed);
  if (!fresh) co_return fail(rotation_failed(*member, fresh.error()));

  const vault::VaultKey& key = fresh->key;
  const std::string& own_grant = fresh->own_grant;
  const std::uint64_t epoch = ctx->binding.epoch;
  const std::string& bound_share = *share_id;
  auto store = [&state, &key, &own_grant, epoch, &bound_share, &not_resealed] {
    ProfileChange set_dek = [&key, &own_grant, &not_resealed](vault::Database& d) -> Step {
      std::string hex = hex_encode(key.bytes);
      auto r = remember_share_key(d, hex, own_grant);
      wipe_string(hex);
      if (!r) return std::unexpected("[SHARE] SET_DEK: " + r.error());
      // Whoever waited for the key replaced now waits for this one, if anybody.
      if (auto p = store_pending_reseals(d, not_resealed); !p) return std::unexpected("[SHARE] SET_DEK: " + p.error());
      return {};
    };
    return change_bound_profile(state, epoch, bound_share, set_dek);
  };
  Step stored = co_await run_blocking(app.runtime().blocking_pool(), std::move(store));
  if (!stored) co_return fail(rotation_failed(*member, stored.error()));
  if (!not_resealed.empty()) co_return fail(reseal_failed(not_resealed));
  co_return ok_null();
}

Task share_leave(App& app, Args args) {
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto r = co_await cloud::leave_share(app, **cloud, *share_id);
  if (!r) co_return fail(r.error());
  co_return ok_null();
}

Task share_delete(App& app, Args args) {
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto r = co_await cloud::delete_share_remote(app, **cloud, *share_id);
  if (!r) co_return fail(r.error());
  co_return ok_null();
}

// The local half of the status: the selected name, then the share markers when a profile is open.
std::expected<ShareStatus, std::string> read_local_share_status(vault::DbState& state) {
  ShareStatus s;
  {
    auto g = state.profile.lock();
    if (!g) return std::unexpected(std::string(kLockFailed));
    s.profile = **g;
  }
  auto conn = state.conn->lock();
  if (!conn) return std::unexpected(std::string(kLockConn));
  if (**conn) {
    s.share_id = sync_meta_or_none(***conn, "share_id");
    s.role = sync_meta_or_none(***conn, "share_role");
  }
  return s;
}

Task profile_share_status(App& app, Args args) {
  auto db = db_state(app, args);
  if (!db) co_return fail(db.error());
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());
  vault::DbState& state = **db;
  auto read_local = [&state] { return read_local_share_status(state); };
  std::expected<ShareStatus, std::string> status =
      co_await run_blocking(app.runtime().blocking_pool(), std::move(read_local));
  if (!status) co_return fail(status.error());
  const cloud::CloudStatus signed_in = co_await cloud::get_cloud_status(**cloud);
  status->signed_in = signed_in.signed_in;
  status->email = signed_in.email;
  status->identity_unlocked = (co_await cloud::get_unlocked_identity(**cloud)).has_value();
  co_return serialize_share_status(std::move(*status));
}

Task stop_sharing(App& app, Args args) {
  auto db = db_state(app, args);
  if (!db) co_return fail(db.error());
  auto cloud = cloud_state(app, args);
  if (!cloud) co_return fail(cloud.error());

  vault::DbState& state = **db;
  auto read_binding = [&state] { return read_share_binding(state); };
  std::expected<ShareBinding, std::string> binding =
      co_await run_blocking(app.runtime().blocking_pool(), std::move(read_binding));
  if (!binding) co_return fail(binding.error());
  if (!binding->share_id) co_return fail(kNotShared);
  const std::string share_id = *binding->share_id;

  if (binding->share_role == kOwnerRole) {
    auto deleted = co_await cloud::delete_share_remote(app, **cloud, share_id);
    if (!deleted) co_return fail(deleted.error());
  } else {
    auto left = co_await cloud::leave_share(app, **cloud, share_id);
    if (!left) print_share_line("[SHARE] leave_share failed, clearing locally anyway: " + left.error() + "\n");
  }

  const std::uint64_t epoch = binding->epoch;
  auto clear = [&state, epoch, &share_id] {
    ProfileChange clear_markers = [](vault::Database& d) -> Step {
      if (auto r = d.exec(kClearShareSql); !r) return std::unexpected("[SHARE] CLEAR_META: " + r.error());
      return {};
    };
    return change_bound_profile(state, epoch, share_id, clear_markers);
  };
  Step cleared = co_await run_blocking(app.runtime().blocking_pool(), std::move(clear));
  if (!cleared) co_return fail(cleared.error());
  co_return ok_null();
}

}  // namespace

void register_share_admin_commands(CommandTable& t) {
  t.add_spawned("share_set_role", share_set_role);
  t.add_spawned("share_revoke", share_revoke);
  t.add_spawned("share_leave", share_leave);
  t.add_spawned("share_delete", share_delete);
  t.add_spawned("profile_share_status", profile_share_status);
  t.add_spawned("stop_sharing", stop_sharing);
}

}  // namespace tessaline::sync
