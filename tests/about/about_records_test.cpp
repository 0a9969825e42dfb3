#include "about/about_records.hpp"

#include <gtest/gtest.h>

#include "about/version_parts.hpp"

namespace tessaline::about {
namespace {

TEST(AboutRecordWriters, GoldenForms) {
  EXPECT_EQ(record_json(UpdateCheckResult{"0.3.8", std::nullopt, false, std::nullopt}),
            R"({"current":"0.3.8","latest":null,"has_update":false,"release_url":null})");
}

TEST(VersionParts, Table) {
  using V = std::vector<std::uint64_t>;
  const std::pair<std::string, V> cases[] = {
      {"42", {42}},        {"", {0}},
      {"1..3", {1, 0, 3}}, {"1.2.3", {1, 2, 3}},
      {"+1.2", {1, 2}},    {"1.2a.-3", {1, 0, 0}},
      {"+", {0}},          {"-", {0}},
      {" 1", {0}},         {"18446744073709551615.18446744073709551616", {18446744073709551615ull, 0}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_version_parts(text), want) << text;
}

}  // namespace
}  // namespace tessaline::about
