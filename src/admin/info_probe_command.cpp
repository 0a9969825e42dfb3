// The system information probe: one section's script on an exec channel of the session, its
// output answered raw (the page parses it) with a truncation flag and the time it took.
#include <vector>

#include "admin/admin_commands.hpp"
#include "admin/admin_response_encoders.hpp"
#include "admin/info_probe_scripts.hpp"
#include "lib/utf8.hpp"
#include "ssh_manager/remote_exec.hpp"
#include "ssh_manager/session_access.hpp"

namespace tessaline::admin {

namespace {

constexpr std::size_t kProbeBufferStart = 65'536;
// A probe whose output ended without the server ending the channel shows only part of the host:
// an answer would read like a host without the missing parts.
constexpr const char* kProbeCutOff = "probe output was cut off: the connection failed before the script's output ended";

}  // namespace

asio::awaitable<CommandResult> ssh_info_probe_section(App& app, Args args) {
  auto session_id = args.get<std::string>("sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto section_name = args.get<std::string>("section");
  if (!section_name) co_return fail(section_name.error());
  auto section = find_info_section(*section_name);
  if (!section) co_return fail("unknown info section: " + *section_name);

  auto state = app.state<ssh::SshState>();
  auto connection = co_await ssh::find_session(*state, *session_id);
  if (!connection) co_return fail(connection.error());
  // The elapsed time covers opening the channel and the exec request, not the lookup.
  auto started = std::chrono::steady_clock::now();
  auto channel = co_await ssh::start_exec(**connection, std::string(section->script));
  if (!channel) co_return fail(channel.error());

  std::vector<std::uint8_t> out;
  out.reserve(kProbeBufferStart);
  bool truncated = false;
  auto outcome = co_await ssh::read_exec_output(ssh::channel_byte_source(*channel), out, truncated, section->timeout);
  if (outcome == ssh::ReadOutcome::TimedOut)
    co_return fail("probe timed out after " + std::to_string(section->timeout.count()) + "s");
  if ((*channel)->output_cut()) co_return fail(kProbeCutOff);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ProbeResult result;
  result.data = lossy_utf8_per_byte(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
  result.truncated = truncated;
  result.exec_ms = static_cast<std::uint64_t>(elapsed.count());
  co_return serialize_probe_result(std::move(result));
}

}  // namespace tessaline::admin
