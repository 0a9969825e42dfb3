// The file format checked against an independent implementation: a Python script built from the
// published layout with Python's cryptography and argon2 modules writes a profile that this
// program opens, and reads back the file this program saves.
#include <cstdio>

#include "test_support/vault_test_support.hpp"

namespace tessaline::test {
namespace {

const std::string kPassword = "interop-password";

std::string run_script(const std::string& args, int* status) {
  std::string cmd = "/usr/bin/python3 " TESSALINE_SOURCE_DIR "/tests/test_support/vault_format.py " + args + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

TEST(FormatInterop, PythonWrittenProfileOpensAndOurSaveReadsInPython) {
  if (::system("command -v zstd > /dev/null") != 0) GTEST_SKIP() << "the zstd tool is needed by the Python reader";
  VaultApp a("interop");
  std::filesystem::create_directories(a.dir / "profiles");
  int status = 0;
  auto out = run_script("write '" + kPassword + "' '" + a.profile("py").string() + "'", &status);
  ASSERT_EQ(status, 0) << out;

  ASSERT_EQ(*a.call("select_profile", Json{{"name", "py"}}), "true");
  auto opened = a.call("setup_master_db", Json{{"password", kPassword}});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(a.column("SELECT name FROM servers ORDER BY id"), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(a.column("SELECT length(uuid) FROM servers"), (std::vector<std::string>{"32", "32"}));

  a.exec("INSERT INTO servers (name, host) VALUES ('gamma', 'h3')");
  ASSERT_EQ(*a.call("persist_vault"), "null");
  out = run_script("read '" + kPassword + "' '" + a.profile("py").string() + "'", &status);
  ASSERT_EQ(status, 0) << out;
  auto j = Json::parse(out);
  EXPECT_EQ(j["servers"], Json::array({"alpha", "beta", "gamma"}));
  EXPECT_EQ(j["schema_version"], "6");
}

}  // namespace
}  // namespace tessaline::test
