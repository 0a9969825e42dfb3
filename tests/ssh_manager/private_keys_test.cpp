#include "ssh_manager/private_keys.hpp"

#include <gtest/gtest.h>

#include "test_support/ssh_fixtures.hpp"

namespace tessaline::test {
namespace {

using ssh::check_private_key;

const std::string kUnrecognized =
    "[SSH] UNRECOGNIZED_KEY_FORMAT: Expected an OpenSSH-format private key (begins with -----BEGIN OPENSSH PRIVATE "
    "KEY-----) or RSA PEM.";
const std::string kUnsupportedPem =
    "[SSH] UNSUPPORTED_KEY_FORMAT: DSA / SEC1 ECDSA PEM keys aren't supported. Convert to OpenSSH format with "
    "`ssh-keygen -p -f <file>` and re-import, or generate a fresh Ed25519 key.";

class PrivateKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(make_temp_dir("keys"));
    keys_ = new ClientKeys(make_client_keys(*dir_));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete keys_;
  }
  static std::string keygen(const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q", "-N", "", "-f", (*dir_ / name).string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    EXPECT_EQ(run_program(argv), 0) << name;
    return read_text(*dir_ / name);
  }
  static fs::path* dir_;
  static ClientKeys* keys_;
};
fs::path* PrivateKeys::dir_ = nullptr;
ClientKeys* PrivateKeys::keys_ = nullptr;

TEST_F(PrivateKeys, CheckAcceptsRsaPemAndSupportedOpenSshKeys) {
  EXPECT_TRUE(check_private_key(keys_->rsa_pem).has_value());
  EXPECT_TRUE(check_private_key(keys_->rsa_pem_encrypted).has_value());
  EXPECT_TRUE(check_private_key("\n\n  " + keys_->ed25519 + "\n").has_value());
  // Encrypted: the algorithm is read from the public part, no passphrase needed.
  EXPECT_TRUE(check_private_key(keys_->ed25519_encrypted).has_value());
  EXPECT_TRUE(check_private_key(keygen("ecdsa384", {"-t", "ecdsa", "-b", "384"})).has_value());
  EXPECT_EQ(ssh::openssh_key_algorithm(keys_->ed25519_encrypted), "ssh-ed25519");
  // An OpenSSH header over a corrupt body is left to the SSH layer.
  EXPECT_TRUE(
      check_private_key("-----BEGIN OPENSSH PRIVATE KEY-----\nbm90IGEga2V5\n-----END OPENSSH PRIVATE KEY-----\n")
          .has_value());
}

TEST_F(PrivateKeys, CheckRefusesOtherFormatsWithTheirTexts) {
  EXPECT_EQ(check_private_key(keygen("ec_pem", {"-t", "ecdsa", "-m", "PEM"})).error(), kUnsupportedPem);
  EXPECT_EQ(check_private_key("-----BEGIN EC PRIVATE KEY-----").error(), kUnsupportedPem);
  EXPECT_EQ(check_private_key("-----BEGIN DSA PRIVATE KEY-----\nabc\n").error(), kUnsupportedPem);
  EXPECT_EQ(check_private_key(keygen("pkcs8", {"-t", "ecdsa", "-m", "PKCS8"})).error(), kUnrecognized);
  EXPECT_EQ(check_private_key("").error(), kUnrecognized);
  EXPECT_EQ(check_private_key(read_text(*dir_ / "id_ed25519.pub")).error(), kUnrecognized);
  EXPECT_EQ(check_private_key(keygen("dsa", {"-t", "dsa"})).error(),
            "[SSH] UNSUPPORTED_KEY_TYPE: ssh-dss keys are not supported.");
}

TEST_F(PrivateKeys, TheAdviceInTheUnsupportedTextReallyConvertsAKey) {
  keygen("ec_convert", {"-t", "ecdsa", "-m", "PEM"});
  ASSERT_EQ(run_program({"/usr/bin/ssh-keygen", "-q", "-p", "-N", "", "-P", "", "-f", (*dir_ / "ec_convert").string()}),
            0);
  EXPECT_TRUE(check_private_key(read_text(*dir_ / "ec_convert")).has_value());
}

TEST_F(PrivateKeys, ParseDecodesEveryFormWithItsPassphrase) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> passphrase;
    bool ok;
    std::string error;
  };
  const std::vector<Case> cases{
      {"openssh", keys_->ed25519, std::nullopt, true, ""},
      {"openssh, passphrase not needed", keys_->ed25519, "ignored", true, ""},
      {"openssh encrypted", keys_->ed25519_encrypted, ClientKeys::kPassphrase, true, ""},
      {"openssh encrypted, none", keys_->ed25519_encrypted, std::nullopt, false,
       "the private key is encrypted and no passphrase was given"},
      {"openssh encrypted, wrong", keys_->ed25519_encrypted, "wrong", false, "wrong passphrase for the private key"},
      {"pem", keys_->rsa_pem, std::nullopt, true, ""},
      {"pem encrypted", keys_->rsa_pem_encrypted, ClientKeys::kPassphrase, true, ""},
      {"pem encrypted, none", keys_->rsa_pem_encrypted, std::nullopt, false,
       "the private key is encrypted and no passphrase was given"},
      {"pem encrypted, wrong", keys_->rsa_pem_encrypted, "wrong", false, "wrong passphrase for the private key"},
      {"garbage", "not a key", std::nullopt, false, "the private key could not be decoded"},
  };
  for (const auto& c : cases) {
    auto k = ssh::parse_private_key(c.text, c.passphrase);
    EXPECT_EQ(k.has_value(), c.ok) << c.name;
    if (!k) {
      EXPECT_EQ(k.error().kind, ssh::SshErrorKind::KeyError) << c.name;
      EXPECT_EQ(k.error().text, c.error) << c.name;
    }
  }
}

TEST_F(PrivateKeys, CrLfKeysDecodeLikeLfKeys) {
  std::string crlf;
  for (char ch : keys_->ed25519) {
    if (ch == '\n') crlf += '\r';
    crlf += ch;
  }
  EXPECT_EQ(ssh::normalize_crlf(crlf), keys_->ed25519);
  EXPECT_EQ(ssh::normalize_crlf("a\r\nb\rc\n\r"), "a\nb\rc\n\r");
  EXPECT_TRUE(ssh::parse_private_key(crlf, std::nullopt).has_value());
}

TEST(KeyHeaderForLog, OnlyAPemArmourLineIsEverLogged) {
  EXPECT_EQ(ssh::key_header_for_log("-----BEGIN OPENSSH PRIVATE KEY-----\r\nAAAA\n"),
            "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(ssh::key_header_for_log("-----BEGIN RSA PRIVATE KEY-----"), "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(ssh::key_header_for_log("b3BlbnNzaC1rZXktdjEAAAAA\n-----END"), std::nullopt);
  EXPECT_EQ(ssh::key_header_for_log("\n-----BEGIN RSA PRIVATE KEY-----"), std::nullopt);
  EXPECT_EQ(ssh::key_header_for_log("my secret password"), std::nullopt);
  // Pasted with spaces for line breaks, or with none: the marker and not a byte after it.
  EXPECT_EQ(ssh::key_header_for_log(
                "-----BEGIN OPENSSH PRIVATE KEY----- b3BlbnNzaC1rZXktdjEAAAAA -----END OPENSSH PRIVATE KEY-----"),
            "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(ssh::key_header_for_log("-----BEGIN RSA PRIVATE KEY-----MIIEowIBAAKCAQEA-----END RSA PRIVATE KEY-----"),
            "-----BEGIN RSA PRIVATE KEY-----");
  EXPECT_EQ(ssh::key_header_for_log("-----BEGIN b3BlbnNzaC1rZXktdjEAAAAA-----"), std::nullopt);
  EXPECT_EQ(ssh::key_header_for_log("-----BEGIN OPENSSH PRIVATE KEY b3BlbnNzaC1rZXktdjEAAAAA"), std::nullopt);
}

}  // namespace
}  // namespace tessaline::test
