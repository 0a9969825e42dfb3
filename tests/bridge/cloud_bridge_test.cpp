// The cloud account and the update check through the test bridge, against the stand-in service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/version.hpp"
#include "test_support/bridge_process.hpp"
#include "test_support/fake_cloud.hpp"

namespace tessaline::test {
namespace {

using nlohmann::json;

TEST(CloudThroughTheBridge, SignInSurvivesARestart) {
  FakeCloud cloud;
  ASSERT_TRUE(cloud.ready());
  cloud.add_account("ada@example.org", "correct horse");
  const auto dir = fresh_dir("bridge-cloud");
  const std::vector<std::string> args{"--cloud-url", cloud.url(), "--cloud-ca", cloud.ca_file()};
  {
    BridgeProcess bridge(dir, args);
    ASSERT_TRUE(bridge.ready());
    EXPECT_EQ(invoke(bridge, "cloud_status"), json::parse(R"({"ok":{"signed_in":false,"email":null}})"));
    EXPECT_EQ(invoke(bridge, "cloud_login", {{"email", "ada@example.org"}, {"password", "correct horse"}}),
              json::parse(R"({"ok":{"signed_in":true,"email":"ada@example.org"}})"));
  }
  // The service keys its sessions by token, and only one login has been made, so the first key is
  // the token this bridge was given.
  const std::string issued = cloud.state()["sessions"].begin().key();
  {
    BridgeProcess bridge(dir, args);
    ASSERT_TRUE(bridge.ready());
    EXPECT_EQ(invoke(bridge, "cloud_status"), json::parse(R"({"ok":{"signed_in":true,"email":"ada@example.org"}})"));
    // The restored token is the one the service issued.
    EXPECT_EQ(invoke(bridge, "cloud_list_sync_profiles"), json::parse(R"({"ok":[]})"));
    // back() is the latest request, so this has to be read right after the list call, before
    // another command can add one.
    EXPECT_EQ(cloud.requests().back().header("X-Auth-Token"), issued);
    EXPECT_EQ(invoke(bridge, "cloud_logout"), json::parse(R"({"ok":null})"));
  }
  BridgeProcess bridge(dir, args);
  ASSERT_TRUE(bridge.ready());
  EXPECT_EQ(invoke(bridge, "cloud_status"), json::parse(R"({"ok":{"signed_in":false,"email":null}})"));
  std::filesystem::remove_all(dir);
}

TEST(CloudThroughTheBridge, PlainHttpOnlyToLoopback) {
  FakeCloud feed(false);
  ASSERT_TRUE(feed.ready());
  // The version macro is spliced between raw string pieces. With a version of 1.2.3 the tag is
  // "v1.2.3", and the answer below must give "1.2.3" as latest, without the "v", and no update.
  feed.set_releases(R"([{"tag_name":"v)" TESSALINE_VERSION R"(","html_url":"https://example.org/r"}])");
  const auto dir = fresh_dir("bridge-release");
  {
    BridgeProcess bridge(dir, {"--release-url", feed.url(), "--cloud-url", feed.url()});
    ASSERT_TRUE(bridge.ready());
    EXPECT_EQ(invoke(bridge, "check_for_updates"),
              json::parse(R"({"ok":{"current":")" TESSALINE_VERSION R"(","latest":")" TESSALINE_VERSION R"(","has_update":false,)"
                          R"("release_url":"https://example.org/r"}})"));
    auto signup = invoke(bridge, "cloud_signup", {{"email", "new@example.org"}});
    EXPECT_EQ(signup["ok"]["status"], "verification_sent") << signup.dump();
  }
  // Again plain http, but the host isn't loopback. Checking for 2 as well keeps some other failed
  // start from passing as the refusal.
  BridgeProcess refused(dir, {"--cloud-url", "http://example.org"});
  EXPECT_FALSE(refused.ready());
  EXPECT_EQ(refused.stop(), 2);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test
