#include "docker/docker_command_lines.hpp"

#include <algorithm>
#include <array>

#include "docker/docker_runner.hpp"

namespace tessaline::docker {

namespace {

constexpr std::size_t kMaxComposePathBytes = 4'096;
constexpr std::string_view kComposePathForbidden{"\0\n\r!$&()*;<>?\\`{|}", 18};

constexpr std::array<std::string_view, 4> kInspectKinds{"container", "image", "volume", "network"};
constexpr std::array<std::string_view, 6> kContainerActions{"start", "stop", "restart", "pause", "unpause", "kill"};
constexpr std::array<std::string_view, 5> kComposeActions{"up", "pull", "stop", "start", "restart"};

struct PruneScope {
  std::string_view scope;
  std::string_view line;
};
constexpr std::array<PruneScope, 5> kPruneScopes{{
    {"containers", "docker container prune -f"},
    {"images", "docker image prune -f"},
    {"networks", "docker network prune -f"},
    {"builder", "docker builder prune -f"},
    {"system", "docker system prune -f"},
}};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::string refusal(std::string_view text) { return std::string(text); }

}  // namespace

bool is_safe_compose_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxComposePathBytes || path.front() == '-') return false;
  // Every forbidden character is ASCII, and no byte of a multi-byte UTF-8 character is.
  return path.find_first_of(kComposePathForbidden) == std::string_view::npos;
}

LineResult stats_line(const std::optional<std::string>& container) {
  if (!container) return std::string(kStatsLine);
  if (!is_valid_docker_name(*container)) return std::unexpected(refusal("invalid container name"));
  return std::string(kStatsLine) + " " + shell_single_quote(*container);
}

LineResult logs_line(std::string_view container, std::uint32_t tail) {
  if (!is_valid_docker_name(container)) return std::unexpected(refusal("invalid container name"));
  return "docker logs --tail " + std::to_string(std::min(tail, kMaxLogTail)) + " --timestamps " +
         shell_single_quote(container);
}

LineResult inspect_line(std::string_view kind, std::string_view name) {
  if (!is_valid_docker_name(name)) return std::unexpected(refusal("invalid name"));
  if (!is_one_of(kInspectKinds, kind)) return std::unexpected(refusal("invalid inspect kind"));
  return "docker " + std::string(kind) + " inspect " + shell_single_quote(name);
}

LineResult container_action_line(std::string_view container, std::string_view action) {
  if (!is_valid_docker_name(container)) return std::unexpected(refusal("invalid container name"));
  if (!is_one_of(kContainerActions, action)) return std::unexpected("invalid action: " + std::string(action));
  return "docker " + std::string(action) + " " + shell_single_quote(container);
}

LineResult prune_line(std::string_view scope) {
  for (const auto& s : kPruneScopes) {
    if (s.scope == scope) return std::string(s.line);
  }
  return std::unexpected(refusal("invalid prune scope"));
}

std::string compose_list_line() { return std::string(kComposePrefix) + " ls --all"; }

LineResult compose_services_line(std::string_view compose_file) {
  if (!is_safe_compose_path(compose_file)) return std::unexpected(refusal("invalid compose file path"));
  return std::string(kComposePrefix) + " -f " + shell_single_quote(compose_file) + " ps --all --format json";
}

LineResult compose_view_line(std::string_view compose_file) {
  if (!is_safe_compose_path(compose_file)) return std::unexpected(refusal("invalid compose file path"));
  return "head -c " + std::to_string(kComposeViewBytes) + " " + shell_single_quote(compose_file) + " 2>&1";
}

LineResult compose_action_line(std::string_view compose_file, std::string_view action,
                               const std::optional<std::string>& service) {
  if (!is_safe_compose_path(compose_file)) return std::unexpected(refusal("invalid compose file path"));
  if (!is_one_of(kComposeActions, action)) return std::unexpected("invalid compose action: " + std::string(action));
  if (service && !is_valid_docker_name(*service)) return std::unexpected(refusal("invalid service name"));
  // "up" starts detached and leaves the services a named one depends on alone.
  const std::string words = action == "up" ? std::string("up -d --no-deps") : std::string(action);
  std::string line = std::string(kComposePrefix) + " -f " + shell_single_quote(compose_file) + " " + words;
  if (service) line += " " + shell_single_quote(*service);
  return line;
}

std::string log_stream_probe_line(std::string_view container) {
  return "docker inspect --type=container " + shell_single_quote(container) + " >/dev/null 2>&1; echo $?";
}

std::string log_stream_line(std::string_view container, std::uint32_t tail, bool use_sudo) {
  std::string line = "docker logs -f --tail " + std::to_string(std::min(tail, kMaxLogTail)) + " --timestamps " +
                     shell_single_quote(container) + " 2>&1";
  return use_sudo ? "sudo -n " + line : line;
}

std::string container_terminal_line(std::string_view container, bool use_sudo) {
  std::string line =
      "docker exec -it " + shell_single_quote(container) + " sh -c " + shell_single_quote(kContainerShellProbe);
  return use_sudo ? "sudo -n " + line : line;
}

}  // namespace tessaline::docker
