/*
 * Checks the readers that turn command arguments and stored JSON text into tunnel and login
 * records, the JSON written back out, and the helpers that copy or empty registry maps. A reader
 * yields either a record or an error, and the error text is compared in full, so a change of
 * wording or column number fails here. The map tests fill a local map, take a snapshot or drain
 * it, and then use the result without the map. No server is needed; the one asynchronous step runs
 * on an io_context inside its own test.
 */
#include "ssh_manager/ssh_records.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "lib/map_snapshots.hpp"
#include "ssh_manager/kbi_prompts.hpp"
#include "ssh_manager/ssh_record_readers.hpp"
#include "ssh_manager/ssh_snapshots.hpp"
#include "test_support/record_args.hpp"

namespace tessaline::ssh {
namespace {

using test::invalid_args;

TEST(RecordArgs, MissingKeyAndBytesPayload) {
  Args args("start_tunnel", Json::object());
  EXPECT_EQ(parse_tunnel_spec_arg(args).error(),
            invalid_args("spec", "start_tunnel", "command start_tunnel missing required key spec"));
  EXPECT_EQ(parse_quick_auth_arg(Args::raw_bytes("save_quick_connect_node")).error(),
            invalid_args("auth", "save_quick_connect_node",
                         "command save_quick_connect_node expected a value for key auth but the IPC call used a "
                         "bytes payload"));
  // Even the optional form fails on a bytes payload. Only a missing or null key counts as "not
  // given".
  EXPECT_FALSE(parse_optional_quick_auth_arg(Args::raw_bytes("initiate_connection")).has_value());
}

TEST(TunnelSpecArg, RemoteDefaultsAndTypeRequired) {
  // The type is not checked against a list of known kinds, and a missing remote becomes an empty
  // string.
  auto ok = parse_tunnel_spec_arg(Args("start_tunnel", Json::parse(R"({"spec":{"type":"anything","local":"8080"}})")));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->type, "anything");
  EXPECT_EQ(ok->remote, "");
  auto missing = parse_tunnel_spec_arg(Args("start_tunnel", Json::parse(R"({"spec":{"local":"8080"}})")));
  EXPECT_EQ(missing.error(), invalid_args("spec", "start_tunnel", "missing field `type`"));
}

TEST(QuickAuthArg, PortRangeAndOptionalForm) {
  struct Case {
    // JSON source text, spliced in without quotes: 22.0 arrives as a float and "\"22\"" as a
    // string. The limits are those of a signed 32-bit integer, not of a TCP port, so -1 and 70000
    // pass while 2147483648, one past the maximum, fails.
    std::string port;
    std::string error;
  } cases[] = {
      {"22", ""},
      {"0", ""},
      {"-1", ""},
      {"70000", ""},
      {"-2147483648", ""},
      {"2147483647", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
      {"22.0", "invalid type: floating point `22.0`, expected i32"},
      {"\"22\"", "invalid type: string \"22\", expected i32"},
  };
  for (const auto& c : cases) {
    auto r = parse_quick_auth_arg(
        Args("save_quick_connect_node", Json::parse(R"({"auth":{"host":"h","username":"u","port":)" + c.port + "}}")));
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.port << ": " << r.error();
      EXPECT_EQ(r->port, std::stoi(c.port));
    } else {
      EXPECT_EQ(r.error(), invalid_args("auth", "save_quick_connect_node", c.error)) << c.port;
    }
  }
  // A record may also come as an array in the order host, port, username, password, private key,
  // passphrase. The null password and the passphrase left off the end both read as no value.
  auto with_null =
      parse_quick_auth_arg(Args("save_quick_connect_node", Json::parse(R"({"auth":["h",22,"u",null,"KEY"]})")));
  ASSERT_TRUE(with_null.has_value()) << with_null.error();
  EXPECT_FALSE(with_null->password.has_value());
  EXPECT_EQ(with_null->private_key, "KEY");
  EXPECT_FALSE(with_null->passphrase.has_value());

  for (auto args : {R"({})", R"({"quickAuth":null})"}) {
    auto none = parse_optional_quick_auth_arg(Args("initiate_connection", Json::parse(args)));
    // Two levels: the outer value says that parsing succeeded, the inner one whether a login was
    // given.
    ASSERT_TRUE(none.has_value()) << args;
    EXPECT_FALSE(none->has_value());
  }
  // An empty object is not the same as an absent one: it is read as a record and fails on its
  // first required field.
  auto empty = parse_optional_quick_auth_arg(Args("initiate_connection", Json::parse(R"({"quickAuth":{}})")));
  EXPECT_EQ(empty.error(), invalid_args("quickAuth", "initiate_connection", "missing field `host`"));
}

TEST(StoredLists, EmptyTrailingAndElementFaults) {
  struct Case {
    std::string text;
    std::string error;
    // Compared only when error is empty.
    std::size_t size = 0;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "", 0},
      {" [ ] \n", "", 0},
      {"[]a", "trailing characters at line 1 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"type":"L","local":"1"},["R","2","3"]])", "", 2},
      {R"([{"type":"L","local":"1"},["R"]])",
       "invalid length 1, expected struct TunnelSpec with 3 elements at line 1 column 31"},
      {R"([["L","1","2","3"]])", "trailing characters at line 1 column 15"},
      {R"([{"type":"L","local":"1","local":"2"}])", "duplicate field `local` at line 1 column 33"},
  };
  // Columns count from 1. In [["L","1","2","3"]] the fourth element starts at column 15, which is
  // where the reader stops after the three fields it knows.
  for (const auto& c : cases) {
    auto r = parse_tunnel_specs(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
      EXPECT_EQ(r->size(), c.size);
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
  // Object keys are matched by name, so remote may come first.
  auto tunnels = parse_tunnel_specs(R"([{"remote":"r","type":"L","local":"1"}])");
  ASSERT_TRUE(tunnels.has_value());
  EXPECT_EQ((*tunnels)[0].remote, "r");
}

TEST(SshRecordWriters, GoldenForms) {
  // Compared as text, which also pins the key order.
  EXPECT_EQ(record_json(TunnelSpec{"local", "8080", "db:5432"}),
            R"({"type":"local","local":"8080","remote":"db:5432"})");
}

TEST(KbiPrompts, EchoBeforePrompt) {
  struct Prompt {
    std::string prompt;
    bool echo;
  };
  EXPECT_EQ(encode_json(kbi_prompts_to_json(std::vector<Prompt>{})), "[]");
  // The output puts echo first although the struct declares prompt first, and an empty prompt is
  // kept.
  EXPECT_EQ(encode_json(kbi_prompts_to_json(std::vector<Prompt>{{"Password: ", false}, {"", true}})),
            R"([{"echo":false,"prompt":"Password: "},{"echo":true,"prompt":""}])");
}

// ---- registry snapshots -------------------------------------------------------------------

struct FakeStatus {
  std::string session_id;
};
struct FakeTunnel {
  TunnelSpec spec;
  std::shared_ptr<FakeStatus> status;
};

TEST(MapSnapshots, CopiesOutliveTheMap) {
  std::map<std::string, std::shared_ptr<FakeTunnel>> tunnels;
  EXPECT_TRUE(collect_tunnel_handles(tunnels).empty());
  tunnels["tun-1"] = std::make_shared<FakeTunnel>(FakeTunnel{{"local", "1", "2"}, std::make_shared<FakeStatus>("s1")});
  tunnels["tun-2"] = std::make_shared<FakeTunnel>(FakeTunnel{{"dynamic", "3", ""}, std::make_shared<FakeStatus>("s2")});
  auto handles = collect_tunnel_handles(tunnels);
  auto specs = collect_tunnel_specs(tunnels);
  auto keys = collect_map_keys(tunnels);
  // Drops the map's own references, so the checks below pass only if the snapshots hold copies or
  // shared ownership.
  tunnels.clear();
  ASSERT_EQ(handles.size(), 2u);
  // std::map iterates in key order, which makes the indexes predictable.
  EXPECT_EQ(handles[1].first, "tun-2");
  EXPECT_EQ(handles[1].second->session_id, "s2");
  // The spec's type appears as kind in the snapshot.
  EXPECT_EQ(specs[0].kind, "local");
  EXPECT_EQ(specs[0].status->session_id, "s1");
  EXPECT_EQ(keys, (std::vector<std::string>{"tun-1", "tun-2"}));
}

TEST(MapSnapshots, DrainsLeaveTheMapEmptyAndAnswersArrive) {
  asio::io_context io;
  std::map<std::string, std::shared_ptr<OneShotSender<bool>>> prompts;
  EXPECT_TRUE(drain_host_key_waiters(prompts).empty());
  auto [tx, rx] = make_oneshot<bool>(io.get_executor());
  prompts["nonce"] = std::make_shared<OneShotSender<bool>>(std::move(tx));
  auto drained = drain_host_key_waiters(prompts);
  EXPECT_TRUE(prompts.empty());
  ASSERT_EQ(drained.size(), 1u);
  // Sent before anyone receives, so the channel has to keep the answer until the coroutine below
  // asks for it.
  EXPECT_TRUE(drained[0]->send(false));
  // Optional, so that an answer of false differs from no answer.
  std::optional<bool> got;
  asio::co_spawn(
      io,
      [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
        auto v = co_await rx.receive();
        if (v) got = *v;
      },
      asio::detached);
  // Returns once the coroutine has finished, so got can be read without a lock.
  io.run();
  EXPECT_EQ(got, false);

  std::map<std::string, std::shared_ptr<OneShotSender<KbiAnswer>>> kbi;
  EXPECT_TRUE(drain_kbi_waiters(kbi).empty());
}

}  // namespace
}  // namespace tessaline::ssh
