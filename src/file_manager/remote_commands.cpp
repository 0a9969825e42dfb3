/*
 * Runs the page's file commands on a session's remote host over SFTP. A registered handler reads
 * its arguments, then a coroutine opens the session's SFTP client, makes its requests one after
 * another and turns the outcome into a result or an error text. Listing also drops unusable names
 * and sorts the rest; removing a folder and renaming try the plain request first and do the longer
 * work only when that fails. These longer sequences are not atomic: a failure part way leaves the
 * earlier steps done.
 */
#include "file_manager/remote_commands.hpp"

#include <algorithm>

#include "file_manager/file_response_encoders.hpp"
#include "file_manager/path_segments.hpp"
#include "file_manager/session_sftp.hpp"
#include "file_manager/unicode_lower.hpp"
#include "lib/utf8.hpp"
#include "ssh_manager/session_log.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::file_manager {

namespace {

using sftp::SftpClient;

// A name that is not UTF-8 would reach the page with replacement characters in it, and every
// command on that path would then name a file that does not exist: such an entry is refused here,
// with a line in the session log, rather than listed as something that cannot be acted on.
std::vector<sftp::DirEntry> refuse_undecodable_names(App& app, const std::string& session_id, const std::string& folder,
                                                     std::vector<sftp::DirEntry> names) {
  std::vector<sftp::DirEntry> kept;
  kept.reserve(names.size());
  for (auto& n : names) {
    if (is_valid_utf8(n.name)) {
      kept.push_back(std::move(n));
    } else {
      // The folder's path comes from the server too and may hold broken bytes, so both texts are
      // made printable.
      ssh::emit_session_log(app, session_id,
                            "Not listed: the name of an entry of " + lossy_utf8_per_byte(folder) +
                                " is not valid UTF-8 and cannot be used (" + lossy_utf8_per_byte(n.name) + ")",
                            "warn");
    }
  }
  return kept;
}

// The path is resolved by the server first, and that resolved form is what the listing reports and
// what the entry paths are built on.
asio::awaitable<CommandResult> list_dir(App& app, std::string session_id, std::string path) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  // An empty path asks for the server's default folder, which "." resolves to.
  std::string resolve = path.empty() ? std::string(".") : path;
  auto current = co_await (*client)->realpath(std::move(resolve));
  if (!current) co_return fail(current.error().text);
  auto names = co_await (*client)->read_dir(*current);
  if (!names) co_return fail(names.error().text);
  auto usable = refuse_undecodable_names(app, session_id, *current, std::move(*names));
  DirListing listing{*current, listing_entries(*current, std::move(usable))};
  co_return serialize_dir_listing(std::move(listing));
}

// Removes a folder with everything inside: entries first (links and files by REMOVE, never
// followed), then the folder itself. The first refusal ends it with its text.
asio::awaitable<sftp::SftpResult<void>> remove_tree(SftpClient& client, std::string path) {
  auto entries = co_await client.read_dir(path);
  if (!entries) co_return std::unexpected(entries.error());
  // Keeps the root from giving "//name": "/" stays as it is, "/a" becomes "/a/".
  std::string base = path.ends_with('/') ? path : path + "/";
  for (auto& e : *entries) {
    // Servers may list these two; going into ".." would climb out of the folder and delete its
    // parent's contents.
    if (e.name == "." || e.name == "..") continue;
    std::string child = base + e.name;
    if (e.attrs.is_dir()) {
      // Depth first: the sub-folder must be gone before this folder's own RMDIR can succeed. What
      // was removed before a failure stays removed.
      auto r = co_await remove_tree(client, child);
      if (!r) co_return r;
    } else {
      auto r = co_await client.remove(child);
      if (!r) co_return r;
    }
  }
  co_return co_await client.rmdir(path);
}

asio::awaitable<CommandResult> remove_dir(App& app, std::string session_id, std::string path) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  // An empty folder goes with its one RMDIR; a folder that still holds entries is emptied first.
  auto r = co_await (*client)->rmdir(path);
  if (r) co_return ok_null();
  // LSTAT, not STAT, so that a link to a folder is not taken for the folder and its target
  // emptied. If this is no folder, the error of the first RMDIR is the one reported.
  auto lstat = co_await (*client)->lstat(path);
  if (!lstat || !lstat->is_dir()) co_return fail(r.error().text);
  auto tree = co_await remove_tree(**client, path);
  if (!tree) co_return fail(tree.error().text);
  co_return ok_null();
}

// The message for a rename given up after its first attempt; the retry has its own wording.
std::string rename_error(const std::string& from, const std::string& to, const std::string& err) {
  return "rename '" + from + "' -> '" + to + "': " + err;
}

// Renames, and when that fails because the destination's folder is missing, creates the folder
// level by level and tries once more.
asio::awaitable<CommandResult> rename_entry(App& app, std::string session_id, std::string from, std::string to) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  auto first = co_await (*client)->rename(from, to);
  if (first) co_return ok_null();
  auto parent = rename_parent(to);
  // With no parent, an empty one (a bare name) or the root there is nothing to create, so the
  // first error stands.
  if (!parent || parent->empty() || *parent == "/") co_return fail(rename_error(from, to, first.error().text));
  auto parent_stat = co_await (*client)->stat(*parent);
  // The parent is there, so the rename failed for another reason; creating folders would not help.
  if (parent_stat) co_return fail(rename_error(from, to, first.error().text));
  std::string_view rest = *parent;
  while (rest.starts_with('/')) rest.remove_prefix(1);
  // For a parent "/a/b" the loop looks at "/a", then "/a/b", and creates only the levels whose
  // STAT fails.
  std::string running = "/";
  for (auto piece : collect_path_segments(rest)) {
    if (running != "/") running += '/';
    running += piece;
    auto level = co_await (*client)->stat(running);
    if (level) continue;
    auto made = co_await (*client)->mkdir(running);
    if (made) continue;
    std::string lower = made.error().text;
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which bytes above 0x7F can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Something else may have created the level since the STAT. A message containing "exist" lets
    // the loop go on, and the second rename shows whether the path is usable.
    if (lower.find("exist") != std::string::npos) continue;
    co_return fail("create destination parent '" + running + "': " + made.error().text);
  }
  // The last attempt; folders created above are left in place if it fails.
  auto second = co_await (*client)->rename(from, to);
  if (!second) co_return fail("rename '" + from + "' -> '" + to + "' (after creating parent): " + second.error().text);
  co_return ok_null();
}

// Put before the error of the STAT that precedes an attribute change, so it can be told from a
// failed SETSTAT.
constexpr const char* kMetadataReadFailed = "[SFTP] METADATA_READ_FAILED: ";

// Only the changed attribute travels: a SETSTAT that carried the size and times read by the STAT
// would set them again and cut back a file that grew meanwhile.
asio::awaitable<CommandResult> set_permissions(App& app, std::string session_id, std::string path,
                                               std::uint32_t permissions) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  // The values read are not used here; the STAT only has to succeed before the change is sent.
  auto attrs = co_await (*client)->stat(path);
  if (!attrs) co_return fail(kMetadataReadFailed + attrs.error().text);
  sftp::FileAttrs change;
  change.permissions = permissions;
  auto r = co_await (*client)->setstat(path, change);
  if (!r) co_return fail(r.error().text);
  co_return ok_null();
}

// Changes the owner, the group or both. With uid 1000 given, no gid, and a STAT that returned gid
// 100, the pair sent is 1000 and 100.
asio::awaitable<CommandResult> set_owner(App& app, std::string session_id, std::string path,
                                         std::optional<std::uint32_t> uid, std::optional<std::uint32_t> gid) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  auto attrs = co_await (*client)->stat(path);
  if (!attrs) co_return fail(kMetadataReadFailed + attrs.error().text);
  sftp::FileAttrs change;
  // The owner pair always travels whole: an id not given keeps the value the STAT returned.
  change.uid = uid ? uid : attrs->uid;
  change.gid = gid ? gid : attrs->gid;
  auto r = co_await (*client)->setstat(path, change);
  if (!r) co_return fail(r.error().text);
  co_return ok_null();
}

// The shared frame of the commands that need one request on one path. The client is held by this
// coroutine until the awaited operation ends, so the reference passed to op stays valid that long.
template <class Op>
asio::awaitable<CommandResult> one_path_op(App& app, std::string session_id, std::string path, Op op) {
  auto client = co_await open_session_sftp(app, session_id);
  if (!client) co_return fail(client.error());
  auto r = co_await op(**client, std::move(path));
  if (!r) co_return fail(r.error().text);
  co_return ok_null();
}

}  // namespace

// Turns raw directory entries into the page's rows: full path, attributes, folders first and then
// by lower-case name. The key is computed once per entry and dropped after the sort.
std::vector<RemoteFileEntry> listing_entries(const std::string& current_path, std::vector<sftp::DirEntry> names) {
  struct Keyed {
    RemoteFileEntry entry;
    std::string key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(names.size());
  const std::string prefix = current_path.ends_with('/') ? current_path : current_path + "/";
  for (auto& n : names) {
    if (n.name == "." || n.name == "..") continue;
    RemoteFileEntry e;
    e.path = prefix + n.name;
    e.is_dir = n.attrs.is_dir();
    // A size the server did not send is shown as 0.
    e.size = n.attrs.size.value_or(0);
    e.permissions = n.attrs.permissions;
    e.uid = n.attrs.uid;
    e.gid = n.attrs.gid;
    if (n.attrs.mtime) e.modified = *n.attrs.mtime;
    // Taken before the name is moved out on the next line.
    std::string key = lowercase_unicode(n.name);
    e.name = std::move(n.name);
    keyed.push_back(Keyed{std::move(e), std::move(key)});
  }
  // Stable, so names that differ only in case keep the server's order: files "B", "a", "A" and
  // folder "z" come out as "z", "a", "A", "B".
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  std::vector<RemoteFileEntry> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

// Finds the folder part of a rename target by text alone, taking both slash kinds as separators.
// "/a/b/./c/" gives "/a/b", "/c" gives "/", "c" gives an empty string, and "/" or "." gives none.
std::optional<std::string> rename_parent(std::string_view newpath) {
  auto is_sep = [](char c) { return c == '/' || c == '\\'; };
  // The start of the last component that counts.
  std::optional<std::size_t> last;
  std::size_t i = 0;
  while (i < newpath.size()) {
    while (i < newpath.size() && is_sep(newpath[i])) ++i;
    std::size_t start = i;
    while (i < newpath.size() && !is_sep(newpath[i])) ++i;
    auto part = newpath.substr(start, i - start);
    // Trailing separators and "." pieces do not move the mark, so "/a/b/." still ends in "b". A
    // ".." does count as a component.
    if (!part.empty() && part != ".") last = start;
  }
  if (!last) return std::nullopt;
  std::string_view parent = newpath.substr(0, *last);
  // Stripping a separator can expose a "." and the reverse, so both are repeated: "/a/./" shrinks
  // to "/a/.", "/a/" and then "/a".
  for (;;) {
    while (!parent.empty() && is_sep(parent.back())) parent.remove_suffix(1);
    if (parent == "." || parent.ends_with("/.") || parent.ends_with("\\.")) {
      parent.remove_suffix(1);
      continue;
    }
    break;
  }
  std::string out(parent);
  // Stripping also eats a leading separator; an absolute path gets it back as the root, while a
  // bare name stays empty.
  if (out.empty() && !newpath.empty() && is_sep(newpath.front())) out = "/";
  // The caller splits this result at "/" only.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Binds the command names to the coroutines above. The handlers check their arguments in order and
// return the first error before a client is opened. They capture nothing, since a coroutine does
// not keep its lambda's captures alive; what they need arrives as parameters.
void register_remote_commands(CommandTable& t) {
  t.add_spawned("sftp_list_dir", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    co_return co_await list_dir(app, std::move(*session), std::move(*path));
  });
  t.add_spawned("sftp_create_dir", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    // A plain function, not a coroutine: it returns the client's awaitable, which one_path_op then
    // awaits.
    auto op = [](SftpClient& c, std::string p) { return c.mkdir(std::move(p)); };
    co_return co_await one_path_op(app, std::move(*session), std::move(*path), op);
  });
  t.add_spawned("sftp_remove_file", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    auto op = [](SftpClient& c, std::string p) { return c.remove(std::move(p)); };
    co_return co_await one_path_op(app, std::move(*session), std::move(*path), op);
  });
  t.add_spawned("sftp_remove_dir", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    co_return co_await remove_dir(app, std::move(*session), std::move(*path));
  });
  t.add_spawned("sftp_rename", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto from = args.get<std::string>("oldpath");
    if (!from) co_return fail(from.error());
    auto to = args.get<std::string>("newpath");
    if (!to) co_return fail(to.error());
    co_return co_await rename_entry(app, std::move(*session), std::move(*from), std::move(*to));
  });
  t.add_spawned("sftp_set_permissions", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    auto mode = args.get<std::uint32_t>("permissions");
    if (!mode) co_return fail(mode.error());
    co_return co_await set_permissions(app, std::move(*session), std::move(*path), *mode);
  });
  t.add_spawned("sftp_set_owner", [](App& app, Args args) -> asio::awaitable<CommandResult> {
    auto session = args.get<std::string>("sessionId");
    if (!session) co_return fail(session.error());
    auto path = args.get<std::string>("path");
    if (!path) co_return fail(path.error());
    // Two layers: the outer result fails when the argument cannot be read, and the inner optional
    // is empty when no id was given, which set_owner fills from the STAT.
    auto uid = args.get_opt<std::uint32_t>("uid");
    if (!uid) co_return fail(uid.error());
    auto gid = args.get_opt<std::uint32_t>("gid");
    if (!gid) co_return fail(gid.error());
    co_return co_await set_owner(app, std::move(*session), std::move(*path), *uid, *gid);
  });
}

}  // namespace tessaline::file_manager
