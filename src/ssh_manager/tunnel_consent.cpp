#include "ssh_manager/tunnel_consent.hpp"

#include <string_view>

namespace tessaline::ssh {

namespace {

// Only a row stamped with this profile's current editor label is known to be ours: the writer of
// a record chooses its `edited_by`, so an empty one (cleared by another member, or stamped while
// nobody was signed in) proves nothing.
constexpr const char* kAnotherMemberSql =
    "SELECT 1 FROM servers WHERE id=?1 AND (COALESCE(edited_by,'')='' "
    "OR edited_by IS NOT (SELECT value FROM sync_meta WHERE key='editor_label')) "
    "AND COALESCE((SELECT value FROM sync_meta WHERE key='share_id'),'')<>''";

// Whether the host of a "host:port" text names the loopback interface.
bool loopback_host(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  asio::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  return !ec && address.is_loopback();
}

bool only_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool binds_beyond_loopback(const TunnelSpec& spec) {
  if (spec.type == "R") return !loopback_host(spec.remote);
  // A bare port of a local or dynamic forward binds the IPv4 loopback.
  if (only_digits(spec.local)) return false;
  return !loopback_host(spec.local);
}

bool saved_by_another_member(vault::Database& db, std::int32_t server_id) {
  auto st = db.prepare(kAnotherMemberSql);
  if (!st || !st->bind_all(static_cast<std::int64_t>(server_id))) return true;
  auto row = st->step();
  return !row || *row;
}

asio::awaitable<void> mark_tunnel_origin(SshState& state, const std::string& session_id, bool another_member) {
  auto marks = co_await state.tunnels_of_another_member->lock();
  if (another_member) {
    (*marks)[session_id] = true;
  } else {
    marks->erase(session_id);
  }
}

asio::awaitable<bool> waits_for_the_user(SshState& state, const std::string& session_id, const TunnelSpec& spec) {
  if (!binds_beyond_loopback(spec)) co_return false;
  auto marks = co_await state.tunnels_of_another_member->lock();
  co_return marks->contains(session_id);
}

std::string held_tunnel_line(const TunnelSpec& spec) {
  return "Tunnel not started automatically (" + spec.type + " " + spec.local +
         "): saved by another member of this shared profile and open beyond this computer \xE2\x80\x94 start it "
         "from the Ports panel";
}

}  // namespace tessaline::ssh
