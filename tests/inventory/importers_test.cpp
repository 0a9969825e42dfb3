// The two host importers: an OpenSSH client configuration file, and text pasted from other SSH
// clients (JSON array, registry export, MobaXterm block), each with its error texts.
#include <fstream>

#include "inventory/inventory.hpp"
#include "test_support/fifo_watchdog.hpp"
#include "test_support/inventory_test_support.hpp"

namespace tessaline::test {
namespace {

using inventory::ImportedHost;

// Gives one line per host. An absent optional field prints "-" while an empty string prints
// nothing, so "web|h|22||-|-" has an empty user but no identity file and no jump host.
std::string describe(const std::vector<ImportedHost>& hosts) {
  std::string out;
  for (const auto& h : hosts) {
    out += h.host_alias + "|" + h.hostname + "|" + std::to_string(h.port) + "|" + h.user + "|" +
           h.identity_file.value_or("-") + "|" + h.proxy_jump.value_or("-") + "\n";
  }
  return out;
}

TEST(SshConfigImport, BlocksPatternsAndValues) {
  // Each odd line checks one rule. Options before the first Host are dropped, keywords ignore
  // case, and a "=" or quotes around a value are removed. The last IdentityFile wins. Ports 70000
  // and abc leave the default 22, and a port inside HostName is not split off.
  const std::string config =
      "HostName ignored.example\n"
      "# comment\n"
      "Host web db\n"
      "  HOSTNAME 10.0.0.5\n"
      "  Port=+2222\n"
      "  User \"deploy\"\n"
      "  IdentityFile ~/.ssh/one\n"
      "  identityfile ~/.ssh/two\n"
      "Host commented\n"
      "  HostName 10.0.0.6 # a trailing comment stays in the value\n"
      "Host injected\n"
      "  HostName evil.example:22\r\r\nX-Injected: 1\n"
      "Host tokens\n"
      "  HostName %h.lan\n"
      "  User %r\n"
      "Host !old new web* \"quoted\"\r\n"
      "  Port = 70000\n"
      "  Port abc\n"
      "Match host x\n"
      "  ProxyJump bastion:22\n"
      "  Include other.conf\n"
      "Host *\n"
      "  User nobody\n";
  // Each plain name on a Host line becomes its own entry, while "!old", "web*" and "*" give none.
  // A Match line does not close the block before it, so ProxyJump lands on "new" and "quoted". The
  // user under "Host *" is not applied to the other hosts.
  EXPECT_EQ(describe(inventory::parse_ssh_config_text(config)),
            "web|10.0.0.5|2222|deploy|~/.ssh/two|-\n"
            "db|10.0.0.5|2222|deploy|~/.ssh/two|-\n"
            "commented|10.0.0.6 # a trailing comment stays in the value|22||-|-\n"
            "injected|evil.example:22|22||-|-\n"
            "tokens|%h.lan|22|%r|-|-\n"
            "new|new|22||-|bastion:22\n"
            "quoted|quoted|22||-|bastion:22\n");
  EXPECT_TRUE(inventory::parse_ssh_config_text("").empty());
  // A file with nothing but patterns gives an empty list, not an error.
  EXPECT_TRUE(inventory::parse_ssh_config_text("Host *\n  User x\n").empty());
}

TEST(SshConfigImport, CommandReadsTheFileAndReportsErrors) {
  // No inventory is opened, since the command just reads a file and returns proposals.
  InventoryApp a("sshcfg", /*open=*/false);
  auto dir = fresh_dir("sshcfg");
  auto file = dir / "config";
  std::ofstream(file) << "Host box\n  Port 2200\n";
  // Without a HostName line the alias serves as the host name.
  EXPECT_EQ(a.call("parse_ssh_config", obj({{"path", file.string()}})),
            R"([{"host_alias":"box","hostname":"box","port":2200,"user":"","identity_file":null,"proxy_jump":null}])");
  EXPECT_EQ(a.call("parse_ssh_config", obj({{"path", (dir / "missing").string()}})),
            "ERR:SSH config file not found at " + (dir / "missing").string());
  // The bytes ff and fe cannot occur in UTF-8. The file is refused as a whole instead of being
  // read with replacement characters.
  std::ofstream(dir / "bad", std::ios::binary) << "Host \xff\xfe\n";
  EXPECT_EQ(a.call("parse_ssh_config", obj({{"path", (dir / "bad").string()}})),
            "ERR:Failed to read " + (dir / "bad").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(a.call("parse_ssh_config", obj({{"path", dir.string()}})),
            "ERR:Failed to read " + dir.string() + ": Is a directory (os error 21)");
  std::filesystem::remove_all(dir);
}

// The refusals depend on the kind and size of what the path leads to. A symbolic link is followed,
// so a link to a regular file is read like the file itself.
TEST(SshConfigImport, ReadsOnlyARegularFileOfBoundedSize) {
  InventoryApp a("sshcfg-kinds", /*open=*/false);
  auto dir = fresh_dir("sshcfg-kinds");
  // Opening a FIFO for reading normally blocks until a writer comes, so the command has to find
  // out the file kind without waiting on it.
  FifoWithWatchdog fifo(dir / "fifo");
  auto big = dir / "big";
  {
    // The inner scope closes the stream, so the text is written out before the file is grown.
    std::ofstream out(big, std::ios::binary);
    out << "Host big\n";
  }
  // This is 4194305 bytes, one more than the limit, so it checks the exact edge.
  std::filesystem::resize_file(big, 4 * 1024 * 1024 + 1);
  std::ofstream(dir / "config") << "Host linked\n";
  std::filesystem::create_symlink(dir / "config", dir / "link");
  struct Case {
    std::filesystem::path path;
    std::string answer;
  };
  const std::vector<Case> cases{
      {fifo.path(), "ERR:Failed to read " + fifo.path().string() + ": not a regular file"},
      {"/dev/zero", "ERR:Failed to read /dev/zero: not a regular file"},
      {big, "ERR:Failed to read " + big.string() + ": larger than the 4 MiB an SSH config may hold"},
      {dir / "link",
       R"([{"host_alias":"linked","hostname":"linked","port":22,"user":"","identity_file":null,"proxy_jump":null}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a.call("parse_ssh_config", obj({{"path", c.path.string()}})), c.answer) << c.path;
  }
  std::filesystem::remove_all(dir);
}

TEST(ClientImport, JsonArrays) {
  // The alias is the first usable text among name, label and the host, else "imported-" with the
  // entry's position from 1. In the second entry the empty name and the numeric host are passed
  // over for label and address. A port may be a string, but 70000 and 22.5 fall back to 22.
  auto r = inventory::import_client_sessions(R"([{}, {"name": "", "label": "L", "host": 5, "address": "a.example",
      "port": "2222", "username": "root", "privateKey": "~/k", "jump": "j"}, {"host": "h3", "port": 70000},
      {"port": 22.5}])");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(describe(*r),
            "imported-1|imported-1|22||-|-\n"
            "L|a.example|2222|root|~/k|j\n"
            "h3|h3|22||-|-\n"
            "imported-4|imported-4|22||-|-\n");
  // One bad entry fails the whole import, even after good ones, and its number counts from 1.
  EXPECT_EQ(inventory::import_client_sessions("[{}, {}, 3]").error(), "Entry #3 is not an object");
  // An entry without a usable host is reported like any other bad entry.
  for (auto [text, error] : std::vector<std::pair<std::string, std::string>>{
           {R"([{"host": "ok"}, {"host": " "}])", R"(Entry #2: Invalid host name: " ")"},
           {R"([{"name": "no host, named with spaces"}])",
            R"(Entry #1: Invalid host name: "no host, named with spaces")"},
       }) {
    // In the second text the name stands in for the missing host and is then refused, because a
    // host may not contain spaces.
    auto bad = inventory::import_client_sessions(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error(), error);
  }
  // Blanks around the array are accepted, and an empty array gets a different message from text
  // that is not valid JSON.
  EXPECT_EQ(inventory::import_client_sessions("  []  ").error(), "JSON array was valid but contained no entries.");
  EXPECT_TRUE(inventory::import_client_sessions("[1,").error().starts_with("JSON parse failed: "));
}

TEST(ClientImport, RegistryExports) {
  // Ports are hexadecimal: 00000016 is 22, 00000900 is 2304, and 00010000 is 65536, one above the
  // largest port, so it falls back to 22. Session names are percent-decoded and doubled
  // backslashes in values become one.
  const std::string reg =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\my%20box]\r\n"
      "\"HostName\"=\"10.1.1.1\"\r\n"
      "\"PortNumber\"=dword:00000016\r\n"
      "\"UserName\"=\"ad\\\\min\"\r\n"
      "\"hostname\"=\"ignored\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\nohost]\r\n"
      "\"HostName\"=unquoted\r\n"
      "\"PortNumber\"=dword:00010000\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\alt]\r\n"
      "\"PortNumber\"=dword:00000900\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\spaced]\r\n"
      "\"HostName\"=\"bad host\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\no%20host]\r\n"
      "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
      "\"HostName\"=\"stray\"\r\n";
  auto r = inventory::import_client_sessions(reg);
  ASSERT_TRUE(r.has_value()) << r.error();
  // A session without a quoted HostName uses its own name as host. "stray" appears nowhere,
  // because a key outside the sessions ends the one before it. Unlike the JSON form, a host with a
  // space is let through here.
  EXPECT_EQ(describe(*r),
            "my box|10.1.1.1|22|ad\\min|-|-\nnohost|nohost|22||-|-\nalt|alt|2304||-|-\nspaced|bad host|22||-|-\n"
            "no host|no host|22||-|-\n");
  // Without the editor's first line the bracketed key path still names the format.
  auto bare = inventory::import_client_sessions(
      "[HKEY_USERS\\S-1-5\\Software\\SimonTatham\\PuTTY\\Sessions\\x]\n\"HostName\"=\"h\"\n");
  ASSERT_TRUE(bare.has_value()) << bare.error();
  EXPECT_EQ(describe(*bare), "x|h|22||-|-\n");
  // The first line alone settles the format, so the answer is about missing sessions and not about
  // an unknown format.
  EXPECT_EQ(inventory::import_client_sessions("Windows Registry Editor Version 5.00\n").error(),
            "No PuTTY sessions found in the pasted text.");
}

TEST(ClientImport, MobaXtermBlocks) {
  // Fields are split at "%" into host, port and user after the "#109#0" part. Blanks around the
  // name and host are trimmed, and an empty port becomes 22.
  const std::string block =
      "stray=#109#0%ignored%22%u\n"
      "[Bookmarks]\n"
      "SubRep=\n"
      "ImgNum=42\n"
      "web =#109#0%10.2.2.2%2200%deploy%%-1%-1\n"
      "blankport=#109#0% h2 %%ops\n"
      "rdp=#91#4%10.3.3.3%3389%admin\n"
      "short=#109#0%h3\n"
      "spaced= #109#0%h4%22%u\n"
      "badhost=#109#0%a b%22%u\n"
      "[Bookmarks_1]\n"
      "db=#109#0%10.4.4.4%+22%root\n";
  auto r = inventory::import_client_sessions(block);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Entries that do not fit are skipped without an error: the one before any section, the #91#
  // one, the one with just a host, the one with a blank before "#", and the host with a space.
  // Numbered sections such as [Bookmarks_1] are read too.
  EXPECT_EQ(describe(*r), "web|10.2.2.2|2200|deploy|-|-\nblankport|h2|22|ops|-|-\ndb|10.4.4.4|22|root|-|-\n");
  EXPECT_EQ(inventory::import_client_sessions("[Bookmarks]\nrdp=#91#4%h%1%u\n").error(),
            "No MobaXterm sessions found in the pasted text.");
}

TEST(ClientImport, CommandFormAndFormatErrors) {
  InventoryApp a("paste", /*open=*/false);
  // Blank text is answered before any format is tried, so it does not get the "Unrecognised
  // format" message.
  EXPECT_EQ(a.call("parse_client_import", obj({{"text", " \n "}})), "ERR:Paste an exported session block first.");
  EXPECT_EQ(a.call("parse_client_import", obj({{"text", "host=1"}})),
            "ERR:Unrecognised format — paste a JSON array, a PuTTY .reg export, or a MobaXterm .mxtsessions block.");
  EXPECT_EQ(a.call("parse_client_import", obj({{"text", R"([{"host":"h","port":2}])"}})),
            R"([{"host_alias":"h","hostname":"h","port":2,"user":"","identity_file":null,"proxy_jump":null}])");
  EXPECT_TRUE(a.call("parse_client_import", obj({})).starts_with("ERR:invalid args `text`"));
}

// A host the save cannot take still reaches the import dialog, so its refusal names it there: a
// "%" token of an OpenSSH configuration and a PuTTY host written as user@host.
TEST(HostImports, HostsTheSaveRefusesAreProposedAndRefusedByName) {
  // This inventory is opened, unlike in the other import tests, because add_server is called on
  // it.
  InventoryApp a("import-refused");
  auto dir = fresh_dir("import-refused");
  std::ofstream(dir / "config") << "Host lan\n  HostName %h.lan\n  User %r\n";
  const std::string reg =
      "Windows Registry Editor Version 5.00\r\n"
      "[HKEY_CURRENT_USER\\Software\\SimonTatham\\PuTTY\\Sessions\\prod]\r\n"
      "\"HostName\"=\"admin@db.example\"\r\n"
      "\"UserName\"=\"\"\r\n";
  const std::pair<std::string, std::string> answers[] = {
      {a.call("parse_ssh_config", obj({{"path", (dir / "config").string()}})),
       R"([{"host_alias":"lan","hostname":"%h.lan","port":22,"user":"%r","identity_file":null,"proxy_jump":null}])"},
      {a.call("parse_client_import", obj({{"text", reg}})),
       R"([{"host_alias":"prod","hostname":"admin@db.example","port":22,"user":"","identity_file":null,"proxy_jump":null}])"},
  };
  // The values returned by the import are passed on unchanged to add_server, so the refusal must
  // quote the same host name that was proposed.
  for (const auto& [answer, expected] : answers) {
    ASSERT_EQ(answer, expected);
    const Json host = Json::parse(answer)[0];
    const std::string name = host["hostname"];
    EXPECT_EQ(a.call("add_server", obj({{"name", host["host_alias"]},
                                        {"host", name},
                                        {"port", host["port"]},
                                        {"username", host["user"]},
                                        {"proxyType", "none"},
                                        {"proxyHost", ""},
                                        {"proxyPort", 1080},
                                        {"tunnels", Json::array()},
                                        {"authType", "custom_pass"}})),
              "ERR:Invalid host name: \"" + name + "\"");
  }
  // Neither refused save left a server row behind.
  EXPECT_EQ(a.one("SELECT count(*) FROM servers"), "0");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaline::test
