// The shell text of every Docker and Compose command, built from checked and quoted words only.
// Each builder checks its arguments in a fixed order and answers the first refusal's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::docker {

using LineResult = std::expected<std::string, std::string>;

inline constexpr std::string_view kContainersLine =
    "docker ps -a --format '{{.ID}}|{{.Image}}|{{.Names}}|{{.Status}}|{{.State}}|{{.Ports}}'";
inline constexpr std::string_view kImagesLine =
    "docker images --format '{{.Repository}}|{{.Tag}}|{{.ID}}|{{.Size}}|{{.CreatedSince}}'";
inline constexpr std::string_view kVolumesLine = "docker volume ls --format '{{.Name}}|{{.Driver}}|{{.Mountpoint}}'";
inline constexpr std::string_view kNetworksLine =
    "docker network ls --format '{{.ID}}|{{.Name}}|{{.Driver}}|{{.Scope}}'";
inline constexpr std::string_view kStatsLine =
    "docker stats --no-stream --format "
    "'{{.Name}}|{{.CPUPerc}}|{{.MemUsage}}|{{.MemPerc}}|{{.NetIO}}|{{.BlockIO}}|{{.PIDs}}'";

// Chooses the Compose plugin when it answers, the stand-alone program otherwise. The choice is
// made in the current shell (a brace group), so the variable is still set where it is expanded.
inline constexpr std::string_view kComposePrefix =
    "{ docker compose version >/dev/null 2>&1 && CCMD='docker compose'; } || CCMD='docker-compose'; $CCMD";
inline constexpr std::string_view kComposePerContainerLine =
    "docker ps -a --no-trunc --format '{{.Names}}|{{.Label \"com.docker.compose.project\"}}|"
    "{{.Label \"com.docker.compose.project.config_files\"}}|{{.Label \"com.docker.compose.service\"}}|{{.State}}'";

inline constexpr std::uint32_t kMaxLogTail = 50'000;
inline constexpr std::size_t kComposeViewBytes = 524'288;

// 1 to 4,096 bytes with none of NUL, LF, CR and ! $ & ( ) * ; < > ? \ ` { | }; and no leading
// "-", which head and the Compose programs would read as an option.
bool is_safe_compose_path(std::string_view path);

LineResult stats_line(const std::optional<std::string>& container);
LineResult logs_line(std::string_view container, std::uint32_t tail);
LineResult inspect_line(std::string_view kind, std::string_view name);
LineResult container_action_line(std::string_view container, std::string_view action);
LineResult prune_line(std::string_view scope);

std::string compose_list_line();
LineResult compose_services_line(std::string_view compose_file);
LineResult compose_view_line(std::string_view compose_file);
LineResult compose_action_line(std::string_view compose_file, std::string_view action,
                               const std::optional<std::string>& service);

// The followed log of a stream, with or without "sudo -n", and the probe that decides which.
std::string log_stream_probe_line(std::string_view container);
std::string log_stream_line(std::string_view container, std::uint32_t tail, bool use_sudo);

// Picks bash, then sh, then ash inside the container.
inline constexpr std::string_view kContainerShellProbe =
    "if command -v bash >/dev/null 2>&1; then exec bash; elif command -v sh >/dev/null 2>&1; then exec sh; "
    "elif command -v ash >/dev/null 2>&1; then exec ash; else echo 'no shell found in container' && exit 1; fi";
std::string container_terminal_line(std::string_view container, bool use_sudo);

}  // namespace tessaline::docker
