// Credentials and SSH keys: list forms without secrets, reveals, the key-format check against keys
// written by OpenSSH's own ssh-keygen, and the foreign key between them.
#include "test_support/inventory_test_support.hpp"
#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

Json cred(const std::string& name, Json password, Json key_id = nullptr) {
  return obj({{"name", name}, {"authType", "password"}, {"username", "u"}, {"password", password}, {"keyId", key_id}});
}

TEST(Credentials, StoreListRevealAndClear) {
  InventoryApp a("creds");
  EXPECT_EQ(a.call("get_credentials"), "[]");
  EXPECT_EQ(a.call("add_credential", cred("a", "pw")), "null");
  EXPECT_EQ(a.call("add_credential", cred("", "")), "null");
  EXPECT_EQ(a.call("add_credential", cred("c", nullptr)), "null");
  auto body = a.call("get_credentials");
  EXPECT_EQ(body.find("\"pw\""), std::string::npos);
  EXPECT_EQ(body, R"([{"auth_type":"password","has_password":true,"id":1,"key_id":null,"name":"a","username":"u"},)"
                  R"({"auth_type":"password","has_password":false,"id":2,"key_id":null,"name":"","username":"u"},)"
                  R"({"auth_type":"password","has_password":false,"id":3,"key_id":null,"name":"c","username":"u"}])");
  EXPECT_EQ(a.call("reveal_credential_password", obj({{"id", 1}})), "\"pw\"");
  Json edit = cred("a", nullptr);
  edit["id"] = 1;
  EXPECT_EQ(a.call("edit_credential", edit), "null");
  EXPECT_EQ(a.call("reveal_credential_password", obj({{"id", 1}})), "null");
  EXPECT_EQ(a.call("reveal_credential_password", obj({{"id", 50}})),
            "ERR:[DATABASE] REVEAL_FAILED: Query returned no rows");
  EXPECT_EQ(a.call("add_credential", cred("x", "p", 77)),
            "ERR:[DATABASE] CREDENTIAL_INSERT_FAILED: FOREIGN KEY constraint failed");
  edit["keyId"] = 77;
  EXPECT_EQ(a.call("edit_credential", edit), "ERR:[DATABASE] CREDENTIAL_UPDATE_FAILED: FOREIGN KEY constraint failed");
  EXPECT_EQ(a.call("delete_credential", obj({{"id", 50}})), "null");
}

class SshKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(make_temp_dir("inv-keys"));
    keys_ = new ClientKeys(make_client_keys(*dir_));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete keys_;
    delete dir_;
  }
  static Json key(const std::string& priv, Json passphrase = nullptr) {
    return obj({{"name", "k"}, {"publicKey", ""}, {"privateKey", priv}, {"passphrase", passphrase}});
  }
  static fs::path* dir_;
  static ClientKeys* keys_;
};
fs::path* SshKeys::dir_ = nullptr;
ClientKeys* SshKeys::keys_ = nullptr;

TEST_F(SshKeys, AcceptedFormatsAreStoredExactly) {
  InventoryApp a("keys-ok");
  for (const auto& [priv, pass] :
       std::vector<std::pair<std::string, Json>>{{keys_->ed25519, nullptr},
                                                 {keys_->ed25519_encrypted, ClientKeys::kPassphrase},
                                                 {keys_->rsa_pem, ""},
                                                 {keys_->rsa_pem_encrypted, ClientKeys::kPassphrase},
                                                 {"\n\n" + keys_->ed25519 + "\n\n", nullptr}}) {
    EXPECT_EQ(a.call("add_ssh_key", key(priv, pass)), "null");
  }
  EXPECT_EQ(a.one("SELECT private_key FROM ssh_keys WHERE id=5"), "\n\n" + keys_->ed25519 + "\n\n");
  auto body = a.call("get_ssh_keys");
  EXPECT_EQ(body.find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(body.find(ClientKeys::kPassphrase), std::string::npos);
  auto list = Json::parse(body);
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0],
            Json::parse(R"({"has_passphrase":false,"has_private_key":true,"id":1,"name":"k","public_key":""})"));
  EXPECT_EQ(list[1]["has_passphrase"], true);
  EXPECT_EQ(list[2]["has_passphrase"], false);
  Json revealed = a.json("reveal_ssh_key", obj({{"id", 2}}));
  EXPECT_EQ(revealed["private_key"], keys_->ed25519_encrypted);
  EXPECT_EQ(revealed["passphrase"], ClientKeys::kPassphrase);
  EXPECT_EQ(a.call("reveal_ssh_key", obj({{"id", 99}})), "ERR:[DATABASE] REVEAL_FAILED: Query returned no rows");
}

TEST_F(SshKeys, RefusedFormatsStoreNothing) {
  InventoryApp a("keys-refused");
  auto gen = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q", "-N", "", "-f", (*dir_ / name).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    EXPECT_EQ(run_program(argv), 0);
    return read_text(*dir_ / name);
  };
  const std::string ec_pem = gen("ec_pem", {"-t", "ecdsa", "-m", "PEM"});
  struct Case {
    std::string text;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{{"", "ERR:[SSH] UNRECOGNIZED_KEY_FORMAT: "},
                                         {"not a key", "ERR:[SSH] UNRECOGNIZED_KEY_FORMAT: "},
                                         {ec_pem, "ERR:[SSH] UNSUPPORTED_KEY_FORMAT: "},
                                         {"-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n",
                                          "ERR:[SSH] UNSUPPORTED_KEY_FORMAT: "}}) {
    auto r = a.call("add_ssh_key", key(c.text));
    EXPECT_TRUE(r.starts_with(c.prefix)) << r;
  }
  EXPECT_EQ(a.one("SELECT count(*) FROM ssh_keys"), "0");
}

TEST_F(SshKeys, KeyNamedByACredentialCannotBeDeleted) {
  InventoryApp a("keys-fk");
  ASSERT_EQ(a.call("add_ssh_key", key(keys_->ed25519)), "null");
  ASSERT_EQ(a.call("add_credential", cred("c", nullptr, 1)), "null");
  EXPECT_EQ(a.call("delete_ssh_key", obj({{"id", 1}})),
            "ERR:[DATABASE] KEY_DELETE_FAILED: FOREIGN KEY constraint failed");
  ASSERT_EQ(a.call("delete_credential", obj({{"id", 1}})), "null");
  EXPECT_EQ(a.call("delete_ssh_key", obj({{"id", 1}})), "null");
  EXPECT_EQ(a.one("SELECT count(*) FROM ssh_keys"), "0");
}

TEST_F(SshKeys, GeneratedKeyIsReadByOpenSshAndLogsIn) {
  InventoryApp a("keys-gen");
  ASSERT_EQ(a.call("generate_ssh_key", obj({{"name", "gen"}})), "null");
  ASSERT_EQ(a.call("generate_ssh_key", obj({{"name", "gen"}})), "null");
  auto pubs = a.column("SELECT public_key FROM ssh_keys ORDER BY id");
  auto privs = a.column("SELECT private_key FROM ssh_keys ORDER BY id");
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_NE(pubs[0], pubs[1]);
  EXPECT_EQ(pubs[0].size(), 80u);
  EXPECT_TRUE(pubs[0].starts_with("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
  EXPECT_EQ(privs[0].size(), 387u);
  EXPECT_EQ(a.one("SELECT COALESCE(passphrase,'NULL') FROM ssh_keys WHERE id=1"), "NULL");
  auto list = a.json("get_ssh_keys");
  EXPECT_EQ(list[0]["has_private_key"], true);
  EXPECT_EQ(list[0]["has_passphrase"], false);
  // The stored text is accepted by the same check imported keys go through.
  EXPECT_EQ(a.call("add_ssh_key", key(privs[0])), "null");

  // OpenSSH's own reader derives the same public line from the private key.
  auto dir = make_temp_dir("inv-gen");
  write_text(dir / "id", privs[0], fs::perms(0600));
  ASSERT_EQ(run_program({"/usr/bin/ssh-keygen", "-y", "-f", (dir / "id").string()}, "", dir / "pub.txt"), 0)
      << read_text(dir / "pub.txt");
  std::string derived = read_text(dir / "pub.txt");
  while (!derived.empty() && (derived.back() == '\n' || derived.back() == ' ')) derived.pop_back();
  EXPECT_EQ(derived, pubs[0]);

  // And the key logs in to a real sshd.
  SshdServer sshd;
  write_text(sshd.dir() / "authorized_keys", sshd.keys().authorized_keys + pubs[0] + "\n");
  int rc = run_program({"/usr/bin/ssh", "-F", "/dev/null", "-i", (dir / "id").string(), "-o", "BatchMode=yes", "-o",
                        "IdentitiesOnly=yes", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
                        "-p", std::to_string(sshd.port()), sshd.user() + "@127.0.0.1", "true"},
                       "", dir / "ssh.txt");
  EXPECT_EQ(rc, 0) << read_text(dir / "ssh.txt") << sshd.log();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tessaline::test
