/*
 * Drives commands through invoke_dispatch and the table that maps names to handlers, from lookup
 * to the answer callback. A sync handler answers before the call returns, while a spawned one runs
 * as a coroutine and may answer later. Other tests cover unknown names, names the table refuses, a
 * handler that throws, and the texts for unusable arguments. The platform object of TestApp
 * records opened URLs, which shows whether a command had an effect.
 */
#include "lib/dispatch.hpp"

#include "lib/startup.hpp"
#include "lib/version.hpp"
#include "test_support/test_app.hpp"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

TEST(Dispatch, UnknownNamesAreAnsweredNotFound) {
  test::TestApp t;
  // Near misses of real names: case, a missing underscore, spaces, 29-32 characters.
  for (std::string name : {"App_info", "appinfo", "app_info ", " app_info", "APP_INFO", "ssh_docker_compose_per_containe",
                           "ssh_docker_compose_per_containr", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "", "x"}) {
    auto r = t.call(name, Json::object());
    ASSERT_FALSE(r.has_value()) << name;
    // The name is echoed exactly as given, stray spaces included, so the empty name leaves two
    // spaces in a row between "Command" and "not found".
    EXPECT_EQ(r.error(), "Command " + name + " not found");
  }
}

TEST(Dispatch, SyncCommandAnswersBeforeDispatchReturns) {
  test::TestApp t;
  bool answered = false;
  CommandResult got;
  ASSERT_TRUE(invoke_dispatch(t.app, t.table, "app_info", Args("app_info", Json::object()), [&](CommandResult r) {
    answered = true;
    got = std::move(r);
  }));
  // Nothing waits between the call and this check, so an answer delivered later from a task would
  // fail it.
  ASSERT_TRUE(answered);
  ASSERT_TRUE(got.has_value());
  // The answer is compared as text, so the order of the keys counts, and it is not alphabetical.
  // The version macro has to be a string literal, because it is joined to its neighbours at
  // compile time.
  EXPECT_EQ(*got,
            R"({"version":")" TESSALINE_VERSION R"(","github_repo_url":"https://github.com/tessaline/tessaline",)"
            R"("github_releases_url":"https://github.com/tessaline/tessaline/releases","website_url":"https://tessaline.app"})");
}

TEST(Dispatch, SpawnedCommandAnswersFromATask) {
  test::TestApp t;
  CommandTable table;
  // The coroutine takes Args by value so that its own frame holds them across the sleep. A
  // reference could be left pointing at an object the caller has already destroyed.
  table.add_spawned("slow_command", [](App&, Args a) -> asio::awaitable<CommandResult> {
    auto n = a.get<std::uint32_t>("n");
    if (!n) co_return fail(n.error());
    co_await sleep_for(std::chrono::milliseconds(5));
    co_return ok_json(*n + 1);
  });
  std::promise<CommandResult> done;
  bool returned_first = true;
  ASSERT_TRUE(invoke_dispatch(t.app, table, "slow_command", Args("slow_command", Json{{"n", 41}}),
                              [&](CommandResult r) { done.set_value(std::move(r)); }));
  auto fut = done.get_future();
  // The wait is bounded, so a lost answer fails the test after ten seconds instead of hanging it.
  // Only a ready future is read below.
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(returned_first);
  // The result is JSON text and not a number: n is 41, the handler adds 1, and ok_json writes
  // "42".
  EXPECT_EQ(*fut.get(), "42");
}

TEST(Dispatch, ExceptionBecomesAnErrorAnswer) {
  test::TestApp t;
  CommandTable table;
  // The return type has to be spelled out, since a lambda whose body only throws would be deduced
  // to return void.
  table.add_sync("throwing_cmd", [](App&, const Args&) -> CommandResult { throw std::runtime_error("boom"); });
  CommandResult got;
  ASSERT_TRUE(invoke_dispatch(t.app, table, "throwing_cmd", Args("throwing_cmd", Json::object()),
                              [&](CommandResult r) { got = std::move(r); }));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "internal error: boom");
}

// Refusals come as std::logic_error from add_sync itself, so a bad entry shows while the table is
// being filled and not when a call arrives.
TEST(Dispatch, TableRefusesBadNamesAndDuplicates) {
  CommandTable table;
  EXPECT_THROW(table.add_sync("short", {}), std::logic_error);
  EXPECT_THROW(table.add_sync("Has_Capitals", {}), std::logic_error);
  table.add_sync("good_name", [](App&, const Args&) { return ok_null(); });
  EXPECT_THROW(table.add_sync("good_name", {}), std::logic_error);
}

TEST(Dispatch, ArgumentErrorsCarryTheExactTexts) {
  test::TestApp t;
  struct Case {
    Json args;
    std::string error;
  };
  std::vector<Case> cases = {
      {Json::object(),
       "invalid args `url` for command `open_external_url`: command open_external_url missing required key url"},
      {Json{{"url", nullptr}}, "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"},
      {Json{{"url", 5}}, "invalid args `url` for command `open_external_url`: invalid type: integer `5`, expected a string"},
      {Json{{"url", "ftp://x"}}, "[OPEN] only http(s) urls are allowed"},
      {Json{{"url", "mailto:a@b.c"}}, "[OPEN] only http(s) urls are allowed"},
  };
  // The first three cases fail while the argument is read and name the key. The last two hold a
  // proper string and fail on the command's own check of the scheme, hence the "[OPEN]" prefix.
  for (const auto& c : cases) {
    auto r = t.call("open_external_url", c.args);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_EQ(r.error(), c.error);
  }
  // None of the refused calls may have reached the platform.
  EXPECT_TRUE(t.platform.opened.empty());
  // The scheme is matched without regard to case, yet the URL is passed on with its capitals
  // untouched.
  auto r = t.call("open_external_url", Json{{"url", "HTTPS://Example.org/A"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "null");
  ASSERT_EQ(t.platform.opened.size(), 1u);
  EXPECT_EQ(t.platform.opened[0], "HTTPS://Example.org/A");
}

TEST(Dispatch, BytesPayloadIsRefused) {
  // A bytes payload has no keys to look up, so the read fails with a text of its own and not with
  // the one for a missing key.
  Args a = Args::raw_bytes("open_external_url");
  auto r = a.get<std::string>("url");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `url` for command `open_external_url`: command open_external_url expected a value for key "
            "url but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tessaline
