/*
 * Drives the profile commands through a whole test app and checks their exact answers, the files
 * they leave on disk and the shared vault state behind them. A profile is created, or selected and
 * then unlocked by setup_master_db; from then on the state holds a connection, a key and a profile
 * name until close_profile saves and clears them. Most failure cases therefore check two things:
 * the error text, and that the file or the open state is as it was before. Each test has a
 * VaultApp with a folder label of its own, and files are often written past the commands to set up
 * damage, leftovers or odd file kinds.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <future>

#include "lib/channels.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "sync/sync.hpp"
#include "test_support/fifo_watchdog.hpp"
#include "test_support/refusing_random_source.hpp"
#include "test_support/umask_guard.hpp"
#include "test_support/vault_test_support.hpp"

namespace tessaline::test {
namespace {

namespace fs = std::filesystem;
const std::string kProfilePassword = "correct horse";

// Goes through a std::map so that the pairs become the members of a JSON object and cannot be
// taken for nested arrays.
Json obj(std::initializer_list<std::pair<const std::string, Json>> m) { return Json(std::map<std::string, Json>(m)); }

TEST(ProfileNames, RulesAndSanitising) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  // The pairs mark the edges of each rule: 32 characters pass and 33 do not; outer blanks are
  // trimmed before the check, while an inner one is refused; reserved names match in any case but
  // only as a whole, so COM0 is refused and COM10 passes. The name with a two-byte letter breaks
  // both the length and the character rule, and its answer shows that length is judged first.
  for (const auto& c : std::vector<Case>{
           {std::string(32, 'a'), ""},
           {std::string(33, 'a'), "Profile name too long (max 32 chars)"},
           {"  work  ", ""},
           {"   ", "Profile name cannot be empty"},
           {"my work", "Profile name may only contain letters, numbers, '-' and '_'"},
           {"\xC3\xBC" + std::string(19, 'a') + std::string(20, 'a'), "Profile name too long (max 32 chars)"},
           {"con", "'con' is a reserved name on Windows"},
           {"Lpt7", "'Lpt7' is a reserved name on Windows"},
           {"COM0", "'COM0' is a reserved name on Windows"},
           {"COM10", ""},
           {"NULL", ""},
       }) {
    auto r = vault::validate_profile_name(c.name);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
  }
  // Each refused character becomes its own underscore: the blank and the opening bracket before
  // the 2 give two in a row.
  EXPECT_EQ(vault::sanitize_profile_name("My Profile (2)"), "My_Profile__2_");
  // The two-byte letter gives one underscore, so characters are replaced and not bytes. The
  // literal is split because the b and e after \xBC would otherwise be read as more hex digits.
  EXPECT_EQ(vault::sanitize_profile_name("\xC3\xBC"
                                         "ber"),
            "_ber");
  EXPECT_EQ(vault::sanitize_profile_name(std::string(40, 'x')).size(), 32u);
}

TEST(ProfileCommands, ListsOnlyValidProfileFilesInOrder) {
  VaultApp a("list");
  EXPECT_EQ(*a.call("list_profiles"), "[]");
  // Listing with no profiles folder answers an empty list and must not create the folder as a side
  // effect.
  EXPECT_FALSE(fs::exists(a.dir / "profiles"));
  // A folder with a profile's extension, which the list must leave out.
  fs::create_directories(a.dir / "profiles" / "x.tessaline");
  for (const char* f : {"beta.tessaline", "Alpha.tessaline", "alpha2.tessaline", "notes.txt", "con.tessaline",
                        "a.b.tessaline", "Work.TESSALINE"}) {
    // One byte is no valid profile, yet three of these files are listed: the list goes by name and
    // file kind, not by content. Left out are the wrong or upper-case extension, the reserved name
    // and the stem with a dot in it.
    write_bytes(a.dir / "profiles" / f, {1});
  }
  EXPECT_EQ(*a.call("list_profiles"), R"(["Alpha","alpha2","beta"])");
}

TEST(ProfileCommands, CreateSaveCloseReopenKeepsRows) {
  VaultApp a("roundtrip");
  EXPECT_EQ(*a.call("check_db_exists"), "false");
  EXPECT_EQ(a.call("create_profile", obj({{"name", "work"}, {"password", ""}})).error(), "Password cannot be empty");
  EXPECT_EQ(a.call("create_profile", obj({{"name", "work"}, {"password", "12345"}})).error(),
            "[CRYPTO] WEAK_MASTER_PASSWORD: choose at least 8 characters — this password protects every saved "
            "credential.");
  EXPECT_FALSE(fs::exists(a.profile("work")));
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "work"}, {"password", kProfilePassword}})), "null");
  // Taken before the refused second creation and the two saves, so the later comparison shows that
  // none of them moves the epoch.
  const std::uint64_t created = a.db()->epoch.load();
  EXPECT_GT(created, 0u);
  EXPECT_EQ(a.call("create_profile", obj({{"name", "work"}, {"password", kProfilePassword}})).error(),
            "Profile 'work' already exists");
  auto ids = a.column("SELECT value FROM sync_meta WHERE key IN ('profile_id','cloud_profile')");
  ASSERT_EQ(ids.size(), 2u);
  // A new profile starts with its cloud profile equal to its own id.
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[0].size(), 32u);
  EXPECT_EQ(a.column("SELECT value FROM schema_meta WHERE key='schema_version'"), std::vector<std::string>{"6"});

  a.exec("INSERT INTO servers (name, host, port) VALUES ('web', 'h1', 22), ('db', 'h2', 5432)");
  ASSERT_EQ(*a.call("persist_vault"), "null");
  // The second save runs on the file and state that the first one left, so a save that spoils
  // either shows up here.
  ASSERT_EQ(*a.call("persist_vault"), "null");
  EXPECT_EQ(a.db()->epoch.load(), created) << "a save is no new opening";
  ASSERT_EQ(*a.call("close_profile"), "null");
  const std::uint64_t closed = a.db()->epoch.load();
  EXPECT_GT(closed, created);
  EXPECT_EQ(a.call("persist_vault").error(), "[STATE] MISSING_REQUIRED_RESOURCES_FOR_SAVE");
  // The file is still on disk; the answer is false because closing also cleared the selected name.
  EXPECT_EQ(*a.call("check_db_exists"), "false");
  EXPECT_EQ(*a.call("close_profile"), "null") << "closing with nothing open";

  auto before = read_bytes(a.profile("work"));
  EXPECT_EQ(*a.call("select_profile", obj({{"name", "work"}})), "true");
  auto wrong = a.call("setup_master_db", obj({{"password", "wrong password"}}));
  EXPECT_TRUE(wrong.error().starts_with("[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: "));
  // A wrong password must leave no connection behind. The selection stays, so the right password
  // works on the next line without another select_profile.
  EXPECT_FALSE(*a.db()->conn->lock().value());
  ASSERT_EQ(*a.call("setup_master_db", obj({{"password", kProfilePassword}})), "null");
  EXPECT_GT(a.db()->epoch.load(), closed) << "every open moves the profile epoch on";
  EXPECT_EQ(a.column("SELECT name FROM servers ORDER BY id"), (std::vector<std::string>{"web", "db"}));
  EXPECT_EQ(read_bytes(a.profile("work")), before) << "an already stamped profile opens without a write";
}

// The decrypted profile lives only in memory; its sorts and temporary tables must stay there too,
// whether the profile was just created or opened from its file (SQLite's value 2 is MEMORY).
TEST(ProfileCommands, AnOpenProfileNeverSpillsToTemporaryFiles) {
  VaultApp a("temp-store");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "work"}, {"password", kProfilePassword}})), "null");
  EXPECT_EQ(a.column("PRAGMA temp_store"), std::vector<std::string>{"2"});
  ASSERT_EQ(*a.call("close_profile"), "null");
  EXPECT_EQ(*a.call("select_profile", obj({{"name", "work"}})), "true");
  ASSERT_EQ(*a.call("setup_master_db", obj({{"password", kProfilePassword}})), "null");
  // temp_store is a setting of the connection and is not kept in the database file, so the opening
  // path has to set it again by itself.
  EXPECT_EQ(a.column("PRAGMA temp_store"), std::vector<std::string>{"2"});
}

TEST(ProfileCommands, DamagedFilesGiveTheirErrorAndStayUntouched) {
  VaultApp a("damaged");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "good"}, {"password", kProfilePassword}})), "null");
  ASSERT_EQ(*a.call("close_profile"), "null");
  auto good = read_bytes(a.profile("good"));
  auto flipped = good;
  // One changed bit in the middle of the file is enough: the authenticated encryption rejects it
  // with the same text as a wrong password.
  flipped[flipped.size() / 2] ^= 0x01;
  auto bad_version = good;
  // The version is the fifth byte, right after the four bytes of the magic.
  bad_version[4] = 2;
  auto bad_magic = good;
  bad_magic[0] = 'X';
  struct Case {
    std::string name;
    std::vector<std::uint8_t> content;
    std::string error_prefix;
  };
  const std::string decrypt = "[CRYPTO] DECRYPT_FAILURE: Possible wrong key or corrupted data. Details: ";
  // The two cut files lie on either side of the length check: 20 bytes are refused as too short,
  // while 40 pass it and fail only in decryption.
  std::vector<Case> cases{
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), decrypt},
      {"short", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), "[VAULT] INVALID_FORMAT: Data too short"},
      {"flipped", flipped, decrypt},
      {"magic", bad_magic, "[VAULT] BAD_MAGIC"},
      {"version", bad_version, "[VAULT] UNSUPPORTED_VERSION: 2"},
  };
  for (const auto& c : cases) {
    write_bytes(a.profile(c.name), c.content);
    ASSERT_EQ(*a.call("select_profile", obj({{"name", c.name}})), "true");
    // The password is the right one in every case, so each error comes from the damage alone.
    auto r = a.call("setup_master_db", obj({{"password", kProfilePassword}}));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
    EXPECT_EQ(read_bytes(a.profile(c.name)), c.content) << c.name;
  }
}

TEST(ProfileCommands, AnUnreadableProfileIsNeverReplacedByANewOne) {
  VaultApp a("unreadable");
  fs::create_directories(a.dir / "profiles");
  // A file whose metadata cannot be read (its folder denies search) is not a new profile.
  fs::create_directories(a.dir / "profiles" / "locked");
  ASSERT_EQ(*a.call("select_profile", obj({{"name", "locked"}})), "false");
  auto state = a.db();
  {
    // The name goes straight into the state because select_profile would refuse its dots and
    // slashes. The block releases the lock before setup_master_db runs.
    auto g = state->profile.lock();
    **g = "../profiles/locked/inner";
  }
  write_bytes(a.dir / "profiles" / "locked" / "inner.tessaline", {9, 9});
  fs::permissions(a.dir / "profiles" / "locked", fs::perms::none);
  // Permission bits do not stop root, so the read would succeed and the case could not arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  auto r = a.call("setup_master_db", obj({{"password", kProfilePassword}}));
  // Access is given back before the first assertion: a failing ASSERT leaves the test at once, and
  // the locked folder would stay behind.
  fs::permissions(a.dir / "profiles" / "locked", fs::perms::owner_all);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("[FILE] VAULT_READ_FAILED: ")) << r.error();
  // The two bytes would be gone if the failed read had been taken for a missing file and a new
  // profile created in its place.
  EXPECT_EQ(read_bytes(a.dir / "profiles" / "locked" / "inner.tessaline"), (std::vector<std::uint8_t>{9, 9}));
}

TEST(ProfileCommands, CloseAnswersPromptsAndKeepsTheProfileWhenTheSaveFails) {
  VaultApp a("close");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  auto sshs = a.t.app.state<ssh::SshState>();
  // The receivers stay in the test while the senders go into the prompt maps, as if two
  // connections were waiting for the user's answer.
  auto [fp_tx, fp_rx] = make_oneshot<bool>(a.t.runtime.executor());
  auto [kbi_tx, kbi_rx] = make_oneshot<ssh::KbiAnswer>(a.t.runtime.executor());
  // The lambda is a temporary that lives until run returns, which the coroutine needs because it
  // reaches its captures through it.
  a.t.run([&]() -> asio::awaitable<void> {
    (*co_await sshs->fingerprint_prompts->lock())["n1"] = std::make_shared<OneShotSender<bool>>(std::move(fp_tx));
    (*co_await sshs->kbi_prompts->lock())["n2"] = std::make_shared<OneShotSender<ssh::KbiAnswer>>(std::move(kbi_tx));
  }());

  // The profile's folder vanishes: the save cannot write, so nothing is torn down.
  fs::rename(a.dir / "profiles", a.dir / "moved");
  // The save has to come before any teardown: after a failed one the user still has the open
  // profile with its unsaved rows and can try again.
  auto failed = a.call("close_profile");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("[FILE] VAULT_TMP_CREATE_FAILED at ")) << failed.error();
  EXPECT_TRUE(*a.db()->conn->lock().value());
  EXPECT_EQ(
      a.t.run([&]() -> asio::awaitable<std::size_t> { co_return (co_await sshs->kbi_prompts->lock())->size(); }()), 1u);

  fs::rename(a.dir / "moved", a.dir / "profiles");
  ASSERT_EQ(*a.call("close_profile"), "null");
  // Closing answers a waiting fingerprint prompt with a refusal, so no connection goes on waiting
  // for a profile that is gone.
  EXPECT_EQ(a.t.run(fp_rx.receive()), std::optional<bool>(false));
  auto kbi = a.t.run(kbi_rx.receive());
  // Two layers: the outer value says that an answer was sent and the channel not just dropped, the
  // empty inner one that the prompt was cancelled.
  ASSERT_TRUE(kbi.has_value());
  EXPECT_FALSE(kbi->has_value());
  EXPECT_FALSE(*a.db()->conn->lock().value());
  EXPECT_FALSE(*a.db()->key.lock().value());
  EXPECT_FALSE(*a.db()->profile.lock().value());
}

TEST(ProfileCommands, PoisonedLocksGiveTheirTexts) {
  VaultApp a("poison");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  try {
    // The exception unwinds through the guard while it holds the lock, and that is what marks the
    // lock as poisoned. A guard that goes out of scope normally leaves it usable.
    auto g = a.db()->key.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(a.call("persist_vault").error(), "[STATE] MUTEX_POISON_KEY");
  // The save function gives the same text when called directly, so the command passes its error on
  // unchanged.
  EXPECT_EQ(vault::save_vault_locked(*a.db()).error(), "[STATE] MUTEX_POISON_KEY");
}

TEST(ProfileCommands, DeleteAndSelectLeaveTheOpenProfileAlone) {
  VaultApp a("delete");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  // The answer tells whether the file exists. The selected name changes even when it does not,
  // while the connection to p stays open.
  EXPECT_EQ(*a.call("select_profile", obj({{"name", "other"}})), "false");
  EXPECT_EQ(*a.call("check_db_exists"), "false");
  EXPECT_EQ(*a.call("delete_profile", obj({{"name", "p"}})), "null");
  // Deleting a profile that is already gone counts as success, so the command can be repeated.
  EXPECT_EQ(*a.call("delete_profile", obj({{"name", "p"}})), "null");
  EXPECT_EQ(a.call("delete_profile", obj({{"name", "a b"}})).error(),
            "Profile name may only contain letters, numbers, '-' and '_'");
  EXPECT_TRUE(*a.db()->conn->lock().value());
  // The save goes to p, the profile that is open, and not to other, the one selected last.
  ASSERT_EQ(*a.call("persist_vault"), "null");
  EXPECT_TRUE(fs::exists(a.profile("p"))) << "the next save writes the file anew";
}

TEST(ProfileCommands, AFailedRandomSourceFailsTheCreationAndStoresNothing) {
  const std::string refused = vault::kRandomSourceFailed;
  struct Case {
    int draws_allowed;  // a new profile draws its salt, node id, data key, file nonce, identity
    std::string error;
    bool file_written;
  };
  // With n draws allowed, draw n + 1 fails. With 3 it is the file nonce, which is drawn inside the
  // encryption and so gives that step's error; with 4 the file is already written when the
  // identity fails, so it stays on disk although the command reports an error.
  for (const auto& c : std::vector<Case>{
           {0, refused, false},
           {1, refused, false},
           {2, refused, false},
           {3, "[CRYPTO] ENCRYPT_FAILED: aead::Error", false},
           {4, refused, true},
       }) {
    VaultApp a("random-" + std::to_string(c.draws_allowed));
    CommandResult r;
    {
      // Made after the app, so that draws during the app's start do not use up the count, and
      // confined to this block so that the checks below run without it.
      test::RefusingRandomSource refusing(c.draws_allowed);
      r = a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}}));
    }
    ASSERT_FALSE(r.has_value()) << c.draws_allowed;
    EXPECT_EQ(r.error(), c.error) << c.draws_allowed;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(a.dir / "profiles")) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, c.file_written ? std::vector<std::string>{"p.tessaline"} : std::vector<std::string>{})
        << c.draws_allowed;
    // The device file holds the node id, the second draw, so it exists from two allowed draws on,
    // even when a later draw fails the creation.
    EXPECT_EQ(fs::exists(a.dir / sync::kDeviceFileName), c.draws_allowed >= 2) << c.draws_allowed;
    EXPECT_EQ(a.column("SELECT value FROM sync_meta WHERE key IN ('profile_id','cloud_profile')"),
              std::vector<std::string>{})
        << c.draws_allowed;
  }
}

TEST(ProfileCommands, AFolderInTheProfilesPlaceAndRacingCreationsGiveTheirTexts) {
  struct Case {
    std::string label;
    std::function<std::vector<CommandResult>(VaultApp&)> run;
    // Sorted because the racing creations finish in no fixed order. Capitals sort before small
    // letters, so the refusals stand before "null".
    std::vector<std::string> answers;  // sorted; "null" for success
  };
  auto folder_as = [](VaultApp& a, const std::string& name) { fs::create_directories(a.profile(name)); };
  std::vector<Case> cases{
      {"unlock a folder",
       [&](VaultApp& a) {
         folder_as(a, "dir");
         (void)a.call("select_profile", obj({{"name", "dir"}}));
         return std::vector{a.call("setup_master_db", obj({{"password", kProfilePassword}}))};
       },
       {"[FILE] VAULT_READ_FAILED: Is a directory"}},
      {"delete a folder",
       [&](VaultApp& a) {
         folder_as(a, "dir");
         auto r = a.call("delete_profile", obj({{"name", "dir"}}));
         // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
         // lambda that returns one.
         EXPECT_TRUE(fs::is_directory(a.profile("dir"))) << "the folder stays";
         return std::vector{r};
       },
       {"[FILE] DELETE_PROFILE_FAILED at {dir}: Is a directory"}},
      {"three creations of one name at once",
       [&](VaultApp& a) {
         std::vector<std::future<CommandResult>> answers;
         for (int i = 0; i < 3; ++i) {
           // The promise is shared with the callback, which may run after this loop round has
           // ended; a promise also cannot be copied, but a shared pointer to it can.
           auto done = std::make_shared<std::promise<CommandResult>>();
           answers.push_back(done->get_future());
           const std::string cmd = "create_profile";
           dispatch_command(a.t.app, a.t.table, cmd, Args(cmd, obj({{"name", "same"}, {"password", kProfilePassword}})),
                            [done](CommandResult r) { done->set_value(std::move(r)); });
         }
         std::vector<CommandResult> out;
         // get blocks until each creation has answered, so close_profile cannot run between them.
         for (auto& f : answers) out.push_back(f.get());
         // The one that won wrote a profile that opens with its password.
         EXPECT_EQ(*a.call("close_profile"), "null");
         EXPECT_EQ(*a.call("select_profile", obj({{"name", "same"}})), "true");
         EXPECT_EQ(*a.call("setup_master_db", obj({{"password", kProfilePassword}})), "null");
         return out;
       },
       {"Profile 'same' already exists", "Profile 'same' already exists", "null"}},
  };
  for (const auto& c : cases) {
    // The position in the vector names the app's folder (odd-0, odd-1, odd-2); this works because
    // c is a reference into cases and not a copy.
    VaultApp a("odd-" + std::to_string(&c - cases.data()));
    fs::create_directories(a.dir / "profiles");
    std::vector<std::string> got;
    for (const auto& r : c.run(a)) got.push_back(r ? *r : r.error());
    std::sort(got.begin(), got.end());
    std::vector<std::string> want;
    for (auto w : c.answers) {
      // The path is known only once this case's app exists, so the expected text carries a
      // five-character mark that is replaced here.
      if (auto at = w.find("{dir}"); at != std::string::npos) w.replace(at, 5, a.profile("dir").string());
      want.push_back(w);
    }
    EXPECT_EQ(got, want) << c.label;
  }
}

TEST(ProfileTransfer, ExportPickAndImport) {
  VaultApp a("transfer");
  // No dialog answer is set yet: a missing profile is refused before the user is asked for a
  // target.
  EXPECT_EQ(a.call("export_profile", obj({{"name", "p"}})).error(), "Profile 'p' not found on disk");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  auto out = a.dir / "out" / "My Profile (2).tessaline";
  fs::create_directories(out.parent_path());
  // The answers are used up in order. The empty one is a cancelled dialog, which the first export
  // reports as null and not as an error.
  a.t.platform.dialog_answers = {std::nullopt, out};
  EXPECT_EQ(*a.call("export_profile", obj({{"name", "p"}})), "null");
  EXPECT_EQ(*a.call("export_profile", obj({{"name", "p"}})), encode_json(Json(out.string())));
  EXPECT_EQ(read_bytes(out), read_bytes(a.profile("p")));

  a.t.platform.dialog_answers = {out};
  // The pick imports nothing yet; it returns the chosen path and a name suggested from the file's
  // stem, made valid by the sanitising rules.
  EXPECT_EQ(*a.call("import_profile_pick"), encode_json(Json::array({out.string(), "My_Profile__2_"})));
  auto four = a.dir / "out" / "four.tessaline";
  // The magic alone, without the version byte that has to follow it, counts as a bad header.
  write_bytes(four, {'O', 'M', 'N', 'V'});
  auto v2 = a.dir / "out" / "v2.tessaline";
  write_bytes(v2, {'O', 'M', 'N', 'V', 2});
  a.t.platform.dialog_answers = {four, v2};
  EXPECT_EQ(a.call("import_profile_pick").error(), "Selected file is not a Tessaline profile (bad header).");
  EXPECT_EQ(a.call("import_profile_pick").error(),
            "Profile uses an unsupported vault version (2). Update Tessaline first.");

  EXPECT_EQ(a.call("import_profile_save", obj({{"sourcePath", out.string()}, {"name", "p"}})).error(),
            "Profile 'p' already exists");
  EXPECT_EQ(a.call("import_profile_save", obj({{"sourcePath", out.string()}, {"name", "con"}})).error(),
            "'con' is a reserved name on Windows");
  EXPECT_EQ(a.call("import_profile_save", obj({{"sourcePath", (a.dir / "gone").string()}, {"name", "x"}})).error(),
            "Source file no longer exists.");
  std::vector<std::uint8_t> body48{'O', 'M', 'N', 'V', 1};
  // The header is valid and the rest is zeros: 48 bytes are still too few to hold a profile's
  // body, so the import stops before it writes anything.
  body48.resize(48, 0);
  write_bytes(four, body48);
  EXPECT_EQ(a.call("import_profile_save", obj({{"sourcePath", four.string()}, {"name", "x"}})).error(),
            "Source file is truncated — header is valid but the body is too small.");
  // The save step checks the header again because the file may have changed since it was picked,
  // hence a text of its own for a version that the pick names.
  EXPECT_EQ(a.call("import_profile_save", obj({{"sourcePath", v2.string()}, {"name", "x"}})).error(),
            "Source file is no longer a valid Tessaline profile.");
  ASSERT_EQ(*a.call("import_profile_save", obj({{"sourcePath", out.string()}, {"name", "copy"}})), "null");
  EXPECT_EQ(read_bytes(a.profile("copy")), read_bytes(out));
  EXPECT_EQ(*a.call("list_profiles"), R"(["copy","p"])");
  // Covers the refused imports above as well as the one that succeeded: none may leave its
  // temporary file behind.
  for (const auto& e : fs::directory_iterator(a.dir / "profiles")) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(ProfileTransfer, AStartClearsWhatAKilledImportLeftAndNothingElse) {
  VaultApp a("import-leftovers");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  const std::string tag = "0123456789abcdef0123456789abcdef";
  const auto profiles = a.dir / "profiles";
  // The flag says whether the file survives the restart. Only names made of a profile file,
  // ".import-", 32 lower-case hex digits and ".tmp" are removed, whether or not the profile itself
  // exists; a short tag, capitals or another extension save the file.
  const std::pair<std::string, bool> files[] = {
      {"p.tessaline.import-" + tag + ".tmp", false},
      {"never-placed.tessaline.import-" + tag + ".tmp", false},
      {"p.tessaline", true},
      {"p.tessaline.import-mine.tmp", true},
      {"p.tessaline.import-0123456789ABCDEF0123456789ABCDEF.tmp", true},
      {"notes.txt.import-" + tag + ".tmp", true},
  };
  // p.tessaline is the real profile made above, and writing over it would destroy what the
  // clean-up has to spare.
  for (const auto& [name, kept] : files)
    if (name != "p.tessaline") write_bytes(profiles / name, {1});
  fs::create_directories(profiles / ("folder.tessaline.import-" + tag + ".tmp"));

  // The program starts again on the same data folder.
  TestApp restarted(a.dir);
  for (const auto& [name, kept] : files) EXPECT_EQ(fs::exists(profiles / name), kept) << name;
  // A folder stays even when its name fits the pattern exactly, since the clean-up is for files.
  EXPECT_TRUE(fs::is_directory(profiles / ("folder.tessaline.import-" + tag + ".tmp")));
  EXPECT_EQ(*restarted.call("list_profiles", Json::object()), R"(["p"])");
}

TEST(ProfileTransfer, ImportReadsOnlyARegularProfileFileOfBoundedSize) {
  VaultApp a("import-kinds");
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  auto out = a.dir / "out";
  fs::create_directories(out);
  // Opening a FIFO for reading blocks until someone opens it for writing, so an import that does
  // not check the file kind first would hang the test.
  FifoWithWatchdog fifo(out / "fifo.tessaline");
  // Sparse files past the ceiling: one with a profile's header, one without.
  auto huge = out / "huge.tessaline";
  write_bytes(huge, {'O', 'M', 'N', 'V', 1});
  // One byte past the limit, and the added length takes up hardly any disk space.
  fs::resize_file(huge, vault::kMaxVaultFileBytes + 1);
  auto huge_foreign = out / "huge-foreign.tessaline";
  write_bytes(huge_foreign, {'Z', 'I', 'P'});
  fs::resize_file(huge_foreign, vault::kMaxVaultFileBytes + 1);
  auto link = out / "link.tessaline";
  fs::create_symlink(a.profile("p"), link);
  struct Case {
    fs::path source;
    std::string error;  // empty: imported
  };
  int n = 0;
  // The two oversized files differ only in their first bytes, and their answers show that the
  // header is judged before the size. The link is accepted because the file it points to is a
  // regular one.
  for (const auto& c : std::vector<Case>{
           {fifo.path(), "Source file is not a regular file."},
           {"/dev/zero", "Source file is not a regular file."},
           {huge, "Source file is too large to be a Tessaline profile."},
           {huge_foreign, "Source file is no longer a valid Tessaline profile."},
           {link, ""},
       }) {
    const std::string name = "imported" + std::to_string(n++);
    auto r = a.call("import_profile_save", obj({{"sourcePath", c.source.string()}, {"name", name}}));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.source;
    EXPECT_EQ(fs::exists(a.profile(name)), c.error.empty()) << c.source;
  }
  // The link is the fifth case and the counter starts at 0, so its copy is imported4.
  EXPECT_EQ(read_bytes(a.profile("imported4")), read_bytes(a.profile("p")));

  a.t.platform.dialog_answers = {fifo.path(), fs::path("/dev/zero")};
  // The pick refuses both kinds as well; /dev/zero never ends, so reading it to its end would not
  // return.
  EXPECT_EQ(a.call("import_profile_pick").error(), "Selected file is not a regular file.");
  EXPECT_EQ(a.call("import_profile_pick").error(), "Selected file is not a regular file.");
}

TEST(ProfileCommands, DataFolderProfilesAndDeviceFileArePrivateWhateverTheUmask) {
  // Set before the app exists, so nothing is masked: a stricter umask would narrow the modes by
  // itself and hide a file created without an explicit one.
  test::UmaskGuard open_umask(0);
  VaultApp a("modes");
  fs::permissions(a.dir, fs::perms::all);
  // Makes sure the folder really starts open, as the next mode check would otherwise prove
  // nothing.
  ASSERT_EQ(mode_of(a.dir), 0777u);
  ASSERT_EQ(*a.call("create_profile", obj({{"name", "p"}, {"password", kProfilePassword}})), "null");
  EXPECT_EQ(mode_of(a.dir), 0700u) << "a data folder of ours left open is narrowed";
  EXPECT_EQ(mode_of(a.dir / "profiles"), 0700u);
  EXPECT_EQ(mode_of(a.profile("p")), 0600u);
  EXPECT_EQ(mode_of(a.dir / sync::kDeviceFileName), 0600u);
  // Folders left open by an earlier version are narrowed when a profile is opened.
  ASSERT_EQ(*a.call("close_profile"), "null");
  // Both folders are opened up again so that the last two checks measure the unlocking and not the
  // creation before it.
  fs::permissions(a.dir, fs::perms::all);
  fs::permissions(a.dir / "profiles", fs::perms::all);
  EXPECT_EQ(*a.call("select_profile", obj({{"name", "p"}})), "true");
  ASSERT_EQ(*a.call("setup_master_db", obj({{"password", kProfilePassword}})), "null");
  EXPECT_EQ(mode_of(a.dir), 0700u);
  EXPECT_EQ(mode_of(a.dir / "profiles"), 0700u);
}

}  // namespace
}  // namespace tessaline::test
