#include "vault/profile_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "lib/hex.hpp"
#include "vault/blob_cipher.hpp"
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

namespace {

using Task = asio::awaitable<CommandResult>;

std::vector<FileFilter> profile_filters() { return {FileFilter{kProfileFilterName, {kProfileExtension}}}; }

bool file_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Paths reach the page as UTF-8 text, anything that does not convert replaced by U+FFFD.

Json path_json(const fs::path& p) { return Json::parse(encode_json(Json(p.string()))); }

bool header_ok(std::span<const std::uint8_t> head) {
  return head.size() >= 5 && std::equal(kVaultMagic.begin(), kVaultMagic.end(), head.begin()) &&
         head[4] == kVaultVersion;
}

Task export_profile(App& app, Args args) {
  auto name = args.get<std::string>("name");
  if (!name) co_return fail(name.error());
  if (auto v = validate_profile_name(*name); !v) co_return fail(v.error());
  auto path = profile_file_path(app, *name);
  if (!path) co_return fail(path.error());
  if (!file_exists(*path)) co_return fail("Profile '" + *name + "' not found on disk");
  std::string suggested = *name + "." + kProfileExtension;
  auto& platform = app.platform();
  auto chosen = co_await run_blocking(app.runtime().blocking_pool(), [&platform, &suggested] {
    return platform.pick_save_file("Export profile", profile_filters(), suggested);
  });
  if (!chosen) co_return ok_null();
  std::error_code ec;
  fs::copy_file(*path, *chosen, fs::copy_options::overwrite_existing, ec);
  if (ec) co_return fail("[FILE] EXPORT_COPY_FAILED to " + chosen->string() + ": " + ec.message());
  co_return ok_json(path_json(*chosen));
}

Task import_profile_pick(App& app, Args) {
  auto& platform = app.platform();
  auto picked = co_await run_blocking(app.runtime().blocking_pool(), [&platform] {
    return platform.pick_open_file("Import profile", profile_filters());
  });
  if (!picked) co_return ok_null();
  int fd = ::open(picked->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) co_return fail("[FILE] IMPORT_OPEN_FAILED: " + std::error_code(errno, std::generic_category()).message());
  std::array<std::uint8_t, 5> head{};
  ssize_t n = ::read(fd, head.data(), head.size());
  int read_errno = errno;
  ::close(fd);
  if (n < 0)
    co_return fail("[FILE] IMPORT_READ_FAILED: " + std::error_code(read_errno, std::generic_category()).message());
  if (n < 5 || !std::equal(kVaultMagic.begin(), kVaultMagic.end(), head.begin())) {
    co_return fail("Selected file is not a Tessaline profile (bad header).");
  }
  if (head[4] != kVaultVersion) {
    co_return fail("Profile uses an unsupported vault version (" + std::to_string(head[4]) +
                   "). Update Tessaline first.");
  }
  std::string stem = picked->stem().string();
  Json stem_json = Json::parse(encode_json(Json(stem)));
  bool valid_text = stem_json.get<std::string>() == stem;
  std::string proposal = stem.empty() || !valid_text ? std::string("imported") : sanitize_profile_name(stem);
  co_return ok_json(Json::array({path_json(*picked), proposal}));
}

// Moves `tmp` to `target` unless `target` exists; the temporary file is removed on any failure.
std::expected<void, std::string> place_import(const fs::path& tmp, const fs::path& target,
                                              std::span<const std::uint8_t> bytes) {
  auto remove_tmp = [&] {
    std::error_code ec;
    fs::remove(tmp, ec);
  };
  if (auto w = write_private_file(tmp, bytes); !w) {
    remove_tmp();
    return std::unexpected("[FILE] IMPORT_WRITE_FAILED to " + target.string() + ": " + w.error().error.message());
  }
  if (auto ec = rename_no_replace(tmp, target); ec) {
    remove_tmp();
    if (ec == std::errc::file_exists) return std::unexpected(std::string("exists"));
    return std::unexpected("[FILE] IMPORT_WRITE_FAILED to " + target.string() + ": " + ec.message());
  }
  sync_folder(target.parent_path());
  return {};
}

Task import_profile_save(App& app, Args args) {
  auto source = args.get<std::string>("sourcePath");
  if (!source) co_return fail(source.error());
  auto name = args.get<std::string>("name");
  if (!name) co_return fail(name.error());
  if (auto v = validate_profile_name(*name); !v) co_return fail(v.error());
  fs::path src(*source);
  if (!file_exists(src)) co_return fail("Source file no longer exists.");
  auto dir = profiles_dir(app);
  if (!dir) co_return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) co_return fail("[FILE] MKDIR_FAILED: " + ec.message());
  auto target = profile_file_path(app, *name);
  if (!target) co_return fail(target.error());
  const std::string exists_text = "Profile '" + *name + "' already exists";
  if (file_exists(*target)) co_return fail(exists_text);
  std::ifstream in(src, std::ios::binary);
  if (!in) co_return fail("[FILE] IMPORT_READ_FAILED: " + std::error_code(errno, std::generic_category()).message());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) co_return fail("[FILE] IMPORT_READ_FAILED: read error");
  if (!header_ok(bytes)) co_return fail("Source file is no longer a valid Tessaline profile.");
  if (bytes.size() < kImportMinBytes) {
    co_return fail("Source file is truncated — header is valid but the body is too small.");
  }
  // Written beside the target under a name of its own and moved into place only if no profile
  // of that name appeared meanwhile, so a half-written import never looks like a profile.
  std::array<std::uint8_t, 16> tag{};
  if (!fill_random(tag)) co_return fail("[FILE] IMPORT_WRITE_FAILED: no random source");
  fs::path tmp = *target;
  tmp += ".import-" + hex_encode(tag) + ".tmp";
  auto placed = place_import(tmp, *target, bytes);
  if (!placed) co_return fail(placed.error() == "exists" ? exists_text : placed.error());
  co_return ok_null();
}

}  // namespace

void register_transfer_commands(CommandTable& t) {
  t.add_spawned("export_profile", export_profile);
  t.add_spawned("import_profile_pick", import_profile_pick);
  t.add_spawned("import_profile_save", import_profile_save);
}

}  // namespace tessaline::vault
