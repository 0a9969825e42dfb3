#include "docker/docker_records.hpp"

#include <gtest/gtest.h>

namespace tessaline::docker {
namespace {

TEST(DockerRecordWriters, GoldenForms) {
  const std::pair<std::string, std::string> cases[] = {
      {record_json(DockerDataResult{true, "[]", false}), R"({"success":true,"data":"[]","used_sudo":false})"},
      {record_json(DockerOutputResult{true, "ok", false}), R"({"success":true,"output":"ok","used_sudo":false})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tessaline::docker
