// The update check: choosing the newest release, and asking the stand-in release feed.
#include <gtest/gtest.h>

#include "about/about.hpp"
#include "cloud/cloud_record_readers.hpp"
#include "lib/version.hpp"
#include "test_support/fake_cloud.hpp"
#include "test_support/test_app.hpp"

namespace tessaline::about {
namespace {

using cloud::GhRelease;

TEST(UpdateChoice, NewestPublishedReleaseAgainstTheRunningVersion) {
  struct Case {
    std::vector<GhRelease> releases;
    std::string current;
    std::optional<std::string> latest;
    bool has_update;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {{{"v0.3.9", "u9", false, true}, {"v0.3.8", "u8"}, {"0.3.7", "u7"}}, "0.3.8", "0.3.8", false, "u8"},
      {{{"1.9.0", "a"}, {"1.10.0", "b"}}, "0.3.8", "1.10.0", true, "b"},
      {{{"1.10.0", "b"}, {"1.9.0", "a"}}, "0.3.8", "1.10.0", true, "b"},
      {{{"v1.2", "first"}, {"1.2.0", "second"}}, "0.3.8", "1.2", true, "first"},
      {{{"0.3.9-beta", "beta"}, {"0.3.9", "final"}}, "0.3.9", "0.3.9-beta", false, "beta"},
      {{{"V9.0.0", "upper"}, {"0.1.0", "low"}}, "0.0.1", "0.1.0", true, "low"},
      {{{"v9.9.9", "draft", true, false}}, "0.3.8", std::nullopt, false, std::nullopt},
      {{{"", "untagged"}, {"v1.0.0", ""}}, "0.3.8", "1.0.0", true, std::nullopt},
      {{}, "0.3.8", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = choose_update(c.releases, c.current);
    EXPECT_EQ(r.current, c.current);
    EXPECT_EQ(r.latest, c.latest);
    EXPECT_EQ(r.has_update, c.has_update);
    EXPECT_EQ(r.release_url, c.url);
  }
  EXPECT_FALSE(is_newer_version("1.2", "1.2.0"));
  EXPECT_TRUE(is_newer_version("1.2.0.1", "1.2"));
}

TEST(ReleaseFeed, ReadsEveryMemberWithItsDefault) {
  auto one = cloud::parse_gh_releases(R"([{}, {"tag_name":"v1","html_url":"h","draft":true,"prerelease":false,)"
                                      R"("assets":[{"x":[1,{}]}],"author":{"login":"a"}}, ["v2","h2"], ["v1"]])"
                                      "\n");
  ASSERT_TRUE(one.has_value()) << one.error();
  ASSERT_EQ(one->size(), 4u);
  EXPECT_EQ(one->at(0).tag_name, "");
  EXPECT_FALSE(one->at(0).draft);
  EXPECT_TRUE(one->at(1).draft);
  EXPECT_EQ(one->at(2).html_url, "h2");
  EXPECT_EQ(one->at(3).tag_name, "v1");
  EXPECT_TRUE(cloud::parse_gh_releases("[]").value().empty());
  for (const char* bad :
       {R"([{"draft":null}])", R"([{"tag_name":null}])", R"([{"prerelease":"false"}])", R"({"message":"Not Found"})",
        R"([{"tag_name":"a","tag_name":"b"}])", R"([["v","h",false,false,1]])", "[] x"}) {
    EXPECT_FALSE(cloud::parse_gh_releases(bad).has_value()) << bad;
  }
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(feed.ready()); }
  CommandResult check() {
    test::TestApp app(std::filesystem::path{}, Endpoints{feed.url(), feed.url(), feed.ca_file(), false});
    return app.call("check_for_updates", Json::object());
  }
  test::FakeCloud feed;
};

TEST_F(UpdateCheckTest, AsksTheFeedAndAnswersTheNewestRelease) {
  feed.set_releases(R"([{"tag_name":"v99.0.0","html_url":"https://example.org/pre","prerelease":true},)"
                    R"({"tag_name":"v1.0.0","html_url":"https://example.org/r1"},{"tag_name":"0.1.0"}])");
  EXPECT_EQ(check().value(),
            R"({"current":")" TESSALINE_VERSION R"(","latest":"1.0.0","has_update":true,"release_url":"https://example.org/r1"})");
  auto sent = feed.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/repos/tessaline/tessaline/releases");
  EXPECT_EQ(sent.query, "per_page=100");
  EXPECT_EQ(sent.header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(sent.header("User-Agent"), "tessaline-app/" TESSALINE_VERSION);
}

TEST_F(UpdateCheckTest, FeedFailures) {
  const std::string none = R"({"current":")" TESSALINE_VERSION R"(","latest":null,"has_update":false,"release_url":null})";
  feed.set_releases("[]");
  EXPECT_EQ(check().value(), none);
  feed.set_releases(R"({"message":"Not Found"})", 404);
  EXPECT_EQ(check().value(), none);
  feed.set_releases(R"({"message":"rate limited"})", 403);
  EXPECT_EQ(check().error(), "[UPDATE] HTTP 403 Forbidden");
  feed.set_releases(R"({"message":"Not an array"})");
  EXPECT_TRUE(check().error().starts_with("[UPDATE] BAD_JSON: ")) << check().error();
  // A feed that never ends stops at its ceiling, announced or not.
  for (const nlohmann::json& announce : {nlohmann::json(nullptr), nlohmann::json(std::int64_t{1} << 40)}) {
    nlohmann::json endless = {
        {"method", "GET"}, {"path", "/repos/tessaline/tessaline/releases"}, {"endless_body", true}, {"times", 1}};
    if (!announce.is_null()) endless["announce"] = announce;
    feed.script(endless);
    EXPECT_EQ(check().error(), "[UPDATE] BAD_JSON: error decoding response body for url (" + feed.url() +
                                   "/repos/tessaline/tessaline/releases): the reply body is larger than 4194304 bytes")
        << announce;
  }
  test::TestApp closed;  // nothing listens where it looks
  auto down = closed.call("check_for_updates", Json::object());
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(
      down.error().starts_with("[UPDATE] NETWORK: error sending request for url "
                               "(http://127.0.0.1:9/repos/tessaline/tessaline/releases): "))
      << down.error();
}

}  // namespace
}  // namespace tessaline::about
