// The page's commands of profile sync and sharing, gathered into the one table; here the three
// that drive a personal sync: one round now, a reset of the cloud copy, and the deletion of a
// cloud copy by name.
#include <cstdio>

#include "lib/unicode_space.hpp"
#include "sync/share_admin_commands.hpp"
#include "sync/share_commands.hpp"
#include "sync/sync.hpp"
#include "sync/sync_command_helpers.hpp"
#include "sync/sync_command_tables.hpp"
#include "sync/sync_meta_values.hpp"
#include "sync/sync_response_encoders.hpp"

namespace tessaline::sync {

namespace {

using Task = asio::awaitable<CommandResult>;

constexpr const char* kNoProfileName = "[SYNC] NO_PROFILE_NAME";
constexpr const char* kSharedProfile =
    "[SYNC] SHARED_PROFILE: this profile is shared with other people, and replacing the cloud copy would delete "
    "their changes too. Stop sharing first if you really want to reset it.";

Task sync_now(App& app, Args args) {
  auto db = app.states().for_command<vault::DbState>("dbState", args.command());
  if (!db) co_return fail(db.error());
  auto service = app.states().for_command<cloud::CloudState>("cloud", args.command());
  if (!service) co_return fail(service.error());
  auto round = co_await run_profile_sync(app, *db, *service);
  if (!round) co_return fail(round.error());
  co_return serialize_sync_result(*round);
}

// The cloud name a personal round would use, or the refusal of a shared profile.
struct ForcePushTarget {
  bool shared = false;
  std::string cloud_profile;
};

Task force_push_profile(App& app, Args args) {
  auto db = app.states().for_command<vault::DbState>("dbState", args.command());
  if (!db) co_return fail(db.error());
  auto service = app.states().for_command<cloud::CloudState>("cloud", args.command());
  if (!service) co_return fail(service.error());

  auto selected = selected_profile(**db);
  if (!selected) co_return fail(selected.error());
  const std::string profile_name = selected->name;

  // The connection lock waits for a save in progress: on the blocking pool.
  vault::DbState* state = db->get();
  auto read_target = [state, &profile_name]() -> std::expected<ForcePushTarget, std::string> {
    auto conn = lock_profile_database(*state);
    if (!conn) return std::unexpected(conn.error());
    // The mere presence of a share id marks the profile as shared, whatever it holds.
    ForcePushTarget target;
    target.shared = read_share_id(***conn).has_value();
    target.cloud_profile = string_or_fallback(read_cloud_profile(***conn), profile_name);
    return target;
  };
  auto target = co_await run_blocking(app.runtime().blocking_pool(), std::move(read_target));
  if (!target) co_return fail(target.error());
  // Deleting a shared copy would throw away every other member's changes as well.
  if (target->shared) co_return fail(kSharedProfile);

  auto dropped = co_await cloud::delete_cloud_copy(app, **service, target->cloud_profile);
  if (!dropped) co_return fail(dropped.error());
  std::fprintf(stderr, "[SYNC] force push: server dropped %lld record(s) for '%s'\n", static_cast<long long>(*dropped),
               target->cloud_profile.c_str());

  auto round = co_await run_profile_sync(app, *db, *service);
  if (!round) co_return fail(round.error());
  co_return serialize_sync_result(*round);
}

Task cloud_delete_profile(App& app, Args args) {
  auto service = app.states().for_command<cloud::CloudState>("cloud", args.command());
  if (!service) co_return fail(service.error());
  auto profile = args.get<std::string>("profile");
  if (!profile) co_return fail(profile.error());
  std::string name(trim_unicode(*profile));
  if (name.empty()) co_return fail(kNoProfileName);
  auto dropped = co_await cloud::delete_cloud_copy(app, **service, std::move(name));
  if (!dropped) co_return fail(dropped.error());
  co_return ok_json(Json(*dropped));
}

}  // namespace

void register_commands(CommandTable& t) {
  t.add_spawned("sync_now", sync_now);
  t.add_spawned("force_push_profile", force_push_profile);
  t.add_spawned("cloud_delete_profile", cloud_delete_profile);
  register_restore_commands(t);
  register_stats_commands(t);
  register_share_commands(t);
  register_share_admin_commands(t);
}

}  // namespace tessaline::sync
