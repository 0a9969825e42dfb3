// The unlocked sharing identity belongs to the account it was unlocked for: signing in again as
// the same address keeps it, signing in as another account locks it.
#include <gtest/gtest.h>

#include "sync/sync.hpp"
#include "test_support/cloud_profile_app.hpp"

namespace tessaline::test {
namespace {

TEST(IdentitySignIn, SigningInAsAnotherAccountLocksTheIdentity) {
  FakeCloud fake;
  ASSERT_TRUE(fake.ready());
  CloudProfileApp a(fake, "identity-sign-in");
  a.sign_in("ada@example.org");
  auto keys = sync::generate_identity_keys();
  ASSERT_TRUE(keys.has_value());
  cloud::SharingIdentity both;
  both.bytes = keys->bytes.bytes;
  auto unlocked = [&] { return a.t.run(cloud::get_unlocked_identity(*a.cloud_state())).has_value(); };

  a.t.run(cloud::set_unlocked_identity(*a.cloud_state(), both));
  struct Case {
    const char* email;
    bool still_unlocked;
  };
  for (const auto& c :
       std::vector<Case>{{"ada@example.org", true}, {"ADA@example.org", true}, {"bob@example.org", false}}) {
    SCOPED_TRACE(c.email);
    a.sign_in(c.email);
    EXPECT_EQ(unlocked(), c.still_unlocked);
  }
}

}  // namespace
}  // namespace tessaline::test
