#include "docker/docker_command_lines.hpp"

#include <gtest/gtest.h>

namespace tessaline::docker {
namespace {

const std::string kPrefix =
    "{ docker compose version >/dev/null 2>&1 && CCMD='docker compose'; } || CCMD='docker-compose'; $CCMD";

struct LineCase {
  std::string what;
  LineResult got;
  LineResult want;
};

void check(const std::vector<LineCase>& cases) {
  for (const auto& c : cases) {
    ASSERT_EQ(c.got.has_value(), c.want.has_value()) << c.what << ": " << (c.got ? *c.got : c.got.error());
    if (c.want) {
      EXPECT_EQ(*c.got, *c.want) << c.what;
    } else {
      EXPECT_EQ(c.got.error(), c.want.error()) << c.what;
    }
  }
}

LineResult refused(std::string text) { return std::unexpected(std::move(text)); }

TEST(DockerCommandLines, ListingsStatsLogsInspect) {
  const std::string stats =
      "docker stats --no-stream --format "
      "'{{.Name}}|{{.CPUPerc}}|{{.MemUsage}}|{{.MemPerc}}|{{.NetIO}}|{{.BlockIO}}|{{.PIDs}}'";
  check({
      {"stats all", stats_line(std::nullopt), stats},
      {"stats one", stats_line(std::string("web")), stats + " 'web'"},
      {"stats empty", stats_line(std::string("")), refused("invalid container name")},
      {"logs", logs_line("web", 200), std::string("docker logs --tail 200 --timestamps 'web'")},
      {"logs 0", logs_line("web", 0), std::string("docker logs --tail 0 --timestamps 'web'")},
      {"logs max", logs_line("web", 4294967295U), std::string("docker logs --tail 50000 --timestamps 'web'")},
      {"logs quote", logs_line("it's", 5), refused("invalid container name")},
      {"inspect", inspect_line("image", "team/app:latest"), std::string("docker image inspect 'team/app:latest'")},
      {"inspect kind case", inspect_line("Container", "web"), refused("invalid inspect kind")},
      {"inspect both wrong", inspect_line("bogus", ""), refused("invalid name")},
      {"inspect empty name", inspect_line("image", ""), refused("invalid name")},
  });
  EXPECT_EQ(std::string(kContainersLine),
            "docker ps -a --format '{{.ID}}|{{.Image}}|{{.Names}}|{{.Status}}|{{.State}}|{{.Ports}}'");
  EXPECT_EQ(std::string(kImagesLine),
            "docker images --format '{{.Repository}}|{{.Tag}}|{{.ID}}|{{.Size}}|{{.CreatedSince}}'");
  EXPECT_EQ(std::string(kVolumesLine), "docker volume ls --format '{{.Name}}|{{.Driver}}|{{.Mountpoint}}'");
  EXPECT_EQ(std::string(kNetworksLine), "docker network ls --format '{{.ID}}|{{.Name}}|{{.Driver}}|{{.Scope}}'");
}

TEST(DockerCommandLines, ActionsAndPrune) {
  check({
      {"restart", container_action_line("web", "restart"), std::string("docker restart 'web'")},
      {"unpause", container_action_line("db", "unpause"), std::string("docker unpause 'db'")},
      {"capital", container_action_line("web", "Start"), refused("invalid action: Start")},
      {"rm", container_action_line("web", "rm"), refused("invalid action: rm")},
      {"both wrong", container_action_line("a b", "rm"), refused("invalid container name")},
      {"containers", prune_line("containers"), std::string("docker container prune -f")},
      {"images", prune_line("images"), std::string("docker image prune -f")},
      {"networks", prune_line("networks"), std::string("docker network prune -f")},
      {"builder", prune_line("builder"), std::string("docker builder prune -f")},
      {"system", prune_line("system"), std::string("docker system prune -f")},
      {"singular", prune_line("container"), refused("invalid prune scope")},
      {"capital", prune_line("Images"), refused("invalid prune scope")},
      {"all", prune_line("all"), refused("invalid prune scope")},
  });
}

TEST(DockerCommandLines, Compose) {
  const std::string long_service(513, 's');
  check({
      {"list", compose_list_line(), kPrefix + " ls --all"},
      {"services", compose_services_line("/srv/shop/compose.yml"),
       kPrefix + " -f '/srv/shop/compose.yml' ps --all --format json"},
      {"view", compose_view_line("/srv/my app/it's.yml"),
       std::string("head -c 524288 '/srv/my app/it'\"'\"'s.yml' 2>&1")},
      {"up one", compose_action_line("/srv/shop/compose.yml", "up", std::string("web")),
       kPrefix + " -f '/srv/shop/compose.yml' up -d --no-deps 'web'"},
      {"up all", compose_action_line("/srv/shop/compose.yml", "up", std::nullopt),
       kPrefix + " -f '/srv/shop/compose.yml' up -d --no-deps"},
      {"stop all", compose_action_line("/srv/shop/compose.yml", "stop", std::nullopt),
       kPrefix + " -f '/srv/shop/compose.yml' stop"},
      {"pull", compose_action_line("c.yml", "pull", std::string("db-2")), kPrefix + " -f 'c.yml' pull 'db-2'"},
      {"down", compose_action_line("c.yml", "down", std::nullopt), refused("invalid compose action: down")},
      {"Up", compose_action_line("c.yml", "Up", std::nullopt), refused("invalid compose action: Up")},
      {"empty service", compose_action_line("c.yml", "up", std::string("")), refused("invalid service name")},
      {"spaced service", compose_action_line("c.yml", "up", std::string("a b")), refused("invalid service name")},
      {"long service", compose_action_line("c.yml", "up", long_service), refused("invalid service name")},
      {"path first", compose_action_line("a;b", "down", std::string("")), refused("invalid compose file path")},
      {"action second", compose_action_line("c.yml", "down", std::string("")), refused("invalid compose action: down")},
  });
  EXPECT_EQ(std::string(kComposePerContainerLine).size(), 189U);
}

TEST(DockerCommandLines, ComposePathRule) {
  const std::string at_limit = "/" + std::string(4095, 'p');
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {at_limit, true},
      {at_limit + "p", false},
      {"/srv/my app/it's.yml", true},
      {"~/x#=.yml", true},
      {"/srv/\xC3\xA9t\xC3\xA9/compose.yml", true},
      {"/srv/\"q\"\t%+,:@[]^_\x7F.yml", true},
      {"/srv/$x.yml", false},
      {"/srv/a;b.yml", false},
      {"/srv/a|b.yml", false},
      {"/srv/`id`.yml", false},
      {"/srv/a\nb.yml", false},
      {"/srv/a(b.yml", false},
      {std::string("/srv/a\0b.yml", 12), false},
      {"/srv/a\rb.yml", false},
      {"/srv/a!b", false},
      {"/srv/a&b", false},
      {"/srv/a*", false},
      {"/srv/a<b", false},
      {"/srv/a>b", false},
      {"/srv/a?", false},
      {"/srv/a\\b", false},
      {"/srv/{a}", false},
      // Read as an option by head and the Compose programs.
      {"-f.yml", false},
      {"./-f.yml", true},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_safe_compose_path(path), ok) << path;
}

TEST(DockerCommandLines, StreamsAndTerminals) {
  EXPECT_EQ(log_stream_probe_line("web"), "docker inspect --type=container 'web' >/dev/null 2>&1; echo $?");
  EXPECT_EQ(log_stream_line("web", 100000, false), "docker logs -f --tail 50000 --timestamps 'web' 2>&1");
  EXPECT_EQ(log_stream_line("web", 0, true), "sudo -n docker logs -f --tail 0 --timestamps 'web' 2>&1");
  EXPECT_EQ(kContainerShellProbe.size(), 207U);
  const std::string quoted_probe =
      "'if command -v bash >/dev/null 2>&1; then exec bash; elif command -v sh >/dev/null 2>&1; then exec sh; "
      "elif command -v ash >/dev/null 2>&1; then exec ash; else echo '\"'\"'no shell found in container'\"'\"' && "
      "exit 1; fi'";
  EXPECT_EQ(container_terminal_line("web", false), "docker exec -it 'web' sh -c " + quoted_probe);
  EXPECT_EQ(container_terminal_line("web", true), "sudo -n docker exec -it 'web' sh -c " + quoted_probe);
}

}  // namespace
}  // namespace tessaline::docker
