#include "admin/admin_records.hpp"

#include <gtest/gtest.h>

namespace tessaline::admin {
namespace {

TEST(AdminRecordWriters, GoldenForms) {
  const std::pair<std::string, std::string> cases[] = {
      {record_json(ProbeResult{"d", true, 12}), R"({"data":"d","truncated":true,"exec_ms":12})"},
      {record_json(RemoteCommandResult{false, -1, "o", "e", true}),
       R"({"success":false,"exit_code":-1,"stdout":"o","stderr":"e","used_sudo":true})"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tessaline::admin
