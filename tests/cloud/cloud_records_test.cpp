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

// Each reply record read from the service's text: accepted and refused bodies.
template <class T>
bool reads(std::string_view text) {
  return parse_reply<T>(text).has_value();
}

TEST(ReplyRecords, ReadStrictly) {
  struct Case {
    bool (*read)(std::string_view);
    std::string_view text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {reads<SyncExchangeResp>,
       R"({"records":[],"extra":{"a":[1]}})"
       "\n",
       true},
      {reads<SyncExchangeResp>,
       R"({"records":[{"uuid":"u","entity_type":"e","updated_at":"t","deleted":false,"blob":null,"x":1}]})", true},
      {reads<SyncExchangeResp>, R"({"records":[{"uuid":"u","entity_type":"e","updated_at":"t","deleted":1}]})", false},
      {reads<SyncExchangeResp>, R"({"records":[{"uuid":"u","entity_type":"e","updated_at":"t"}]})", false},
      {reads<SyncExchangeResp>,
       R"({"records":[{"uuid":"u","uuid":"v","entity_type":"e","updated_at":"t","deleted":true}]})", false},
      {reads<SyncExchangeResp>, R"({"records":null})", false},
      {reads<SyncExchangeResp>, R"({"records":[]} x)", false},
      {reads<SyncDeleteResp>, "{}", true},
      {reads<SyncDeleteResp>, R"({"deleted":-1})", true},
      {reads<SyncDeleteResp>, R"({"deleted":2.0})", false},
      {reads<SyncDeleteResp>, R"({"deleted":9223372036854775808})", false},
      {reads<MyKeys>, R"({"exists":true,"public_key":null})", true},
      {reads<MyKeys>, R"({"public_key":"a","wrapped_privkey":"b","enc_salt":"c"})", false},
      {reads<PublishKeyResp>, R"({"created":true})", false},
      {reads<PubkeyInfo>, R"({"user_id":"7","email":"e","public_key":"k"})", false},
      {reads<InviteResp>, R"({"member_user_id":-3})", true},
      {reads<InviteResp>, R"({"member_user_id":17.5})", false},
      {reads<InviteResp>, R"({"member_user_id":1e3})", false},
      {reads<InviteResp>, R"({"member_user_id":9223372036854775808})", false},
      {reads<MembersResp>, R"({"members":[]})", true},
      {reads<MembersResp>, R"({"members":[{"user_id":1,"email":"e","role":"r"}]})", false},
      {reads<SharesListResp>,
       R"({"shares":[{"share_id":"s","name":"n","role":"r","status":"s","owner_email":"o","x":0}]})", true},
      {reads<SharesListResp>, R"({"shares":[{"share_id":"s","name":"n","role":"r","status":"s","owner_email":null}]})",
       false},
      {reads<DekResp>, R"({"role":"r","status":"s","sealed_dek":"a","sealed_dek":"b"})", false},
      {reads<DekResp>, R"(["r","s","d"])", true},
      {reads<OkResp>, "{}", true},
      {reads<OkResp>, R"({"ok":"yes"})", false},
      {reads<VerifyResponse>, R"({"claim_token":"c","email":"e","other":true})", true},
      {reads<VerifyResponse>, R"({"claim_token":"c"})", false},
      {reads<VerifyResponse>, R"({"claim_token":"c","email":null})", false},
      {reads<SignupResponse>, R"({"message":"m"})", false},
      {reads<SignupResponse>, R"({"status":"s","message":null})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.ok) << c.text;
  EXPECT_EQ(parse_reply<SyncDeleteResp>("{}").value().deleted, 0);
  EXPECT_EQ(parse_reply<InviteResp>(R"({"member_user_id":-3})").value().member_user_id, -3);
  EXPECT_FALSE(parse_reply<OkResp>(R"({"x":1})").value().ok);
  EXPECT_TRUE(parse_reply<OkResp>(R"({"ok":true,"x":1})").value().ok);
  auto keys = parse_reply<MyKeys>(R"({"exists":false})").value();
  EXPECT_FALSE(keys.public_key || keys.wrapped_privkey || keys.enc_salt);
  auto ex =
      parse_reply<SyncExchangeResp>(R"({"records":[{"uuid":"u","entity_type":"e","updated_at":"t","deleted":false}]})");
  EXPECT_FALSE(ex.value().records.at(0).blob.has_value());
}

TEST(WrittenRecords, FixedKeyOrder) {
  EXPECT_EQ(record_json(SyncRecord{"u", "servers", "t", true, std::nullopt}),
            R"({"uuid":"u","entity_type":"servers","updated_at":"t","deleted":true})");
  EXPECT_EQ(record_json(SignupResponse{"ok", std::nullopt}), R"({"status":"ok","message":null})");
  EXPECT_EQ(record_json(VerifyResponse{"c", "e"}), R"({"claim_token":"c","email":"e"})");
  EXPECT_EQ(record_json(CloudStatus{false, std::nullopt}), R"({"signed_in":false,"email":null})");
}

}  // namespace
}  // namespace tessaline::cloud
