#include "cloud/cloud_records.hpp"

#include <gtest/gtest.h>

#include "cloud/cloud_record_readers.hpp"

namespace tessaline::cloud {
namespace {

TEST(ApiErrorText, NothingRequired) {
  EXPECT_FALSE(parse_api_error("{}").value().error.has_value());
  auto r = parse_api_error(R"({"error":"BAD","message":"no","code":{"deep":[1]}})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->error, "BAD");
  EXPECT_EQ(r->message, "no");
  EXPECT_EQ(parse_api_error("[]").value().message, std::nullopt);
  EXPECT_EQ(parse_api_error("<html>").error(), "expected value at line 1 column 1");
  EXPECT_EQ(parse_api_error("3").error(), "invalid type: integer `3`, expected struct ApiError at line 1 column 1");
}

}  // namespace
}  // namespace tessaline::cloud
