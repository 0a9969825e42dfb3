/*
 * Compares the JSON text of tunnel records and log entries character by character, so field names,
 * their order and the form of numbers are fixed, and checks that an empty tunnel list encodes as
 * "[]".
 */
#include "tunnel/tunnel_records.hpp"

#include <gtest/gtest.h>

#include "tunnel/tunnel_response_encoders.hpp"

namespace tessaline::tunnel {
namespace {

TEST(TunnelRecordWriters, GoldenForms) {
  // The byte count is 2^64 - 1, which a signed or floating-point conversion would change.
  TunnelInfo tunnel{"tun-1-1", "s", "local", "127.0.0.1:8080",        "db:5432", "running",
                    "boom",    3,   1,       18446744073709551615ull, 0};
  // An absent target must appear as null, not be left out.
  const std::pair<std::string, std::string> cases[] = {
      {record_json(tunnel),
       R"({"id":"tun-1-1","session_id":"s","kind":"local","listen_addr":"127.0.0.1:8080","target":"db:5432",)"
       R"("state":"running","error":"boom","conns_total":3,"conns_active":1,"bytes_in":18446744073709551615,)"
       R"("bytes_out":0})"},
      {record_json(TunnelLogEntry{"tun-1", 0, "warn", "conn", std::nullopt, "1.2.3.4:5", "m"}),
       R"({"tunnel_id":"tun-1","ts_ms":0,"level":"warn","event":"conn","target":null,"peer":"1.2.3.4:5","message":"m"})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(TunnelResponseEncoders, Lists) { EXPECT_EQ(encode_tunnel_list_response({}).value(), "[]"); }

}  // namespace
}  // namespace tessaline::tunnel
