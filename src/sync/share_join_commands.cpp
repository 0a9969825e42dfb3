// Joining a share on this machine: accepting an invitation, which proves on the spot that the
// grant opens with the unlocked identity, and importing a share as a new local profile.
#include "sync/share_commands.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;

constexpr const char* kIdentityLocked = "[SHARE] IDENTITY_LOCKED: unlock your sharing identity first";
constexpr const char* kInviteNotForYou = "[SHARE] UNSEAL_FAILED: this invite wasn't sealed to your current identity";

Task accept_share(App& app, Args args) {
  auto cloud = cloud_state_for(app, args);
  if (!cloud) co_return fail(cloud.error());
  auto share_id = args.get<std::string>("shareId");
  if (!share_id) co_return fail(share_id.error());
  auto kept = co_await cloud::get_unlocked_identity(**cloud);
  if (!kept) co_return fail(kIdentityLocked);
  // From here on the service counts the account as a member, whether the grant opens or not.
  auto accepted = co_await cloud::accept_share_remote(app, **cloud, *share_id);
  if (!accepted) co_return fail(accepted.error());
  auto data_key = open_share_grant(to_sealing_identity(*kept), accepted->sealed_dek, kInviteNotForYou);
  if (!data_key) co_return fail(data_key.error());
  co_return serialize_role_result(RoleResult{std::move(accepted->role)});
}

}  // namespace

void register_share_join_commands(CommandTable& t) { t.add_spawned("accept_share", accept_share); }

}  // namespace tessaline::sync
