#include "vault/profile_transfer.hpp"

#include "lib/bounded_file.hpp"
#include "lib/hex.hpp"
#include "vault/blob_cipher.hpp"
#include "vault/vault.hpp"

namespace tessaline::vault {

namespace fs = std::filesystem;

bool file_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

namespace {

using Task = asio::awaitable<CommandResult>;

// An import is written to "{profile file}.import-{tag}.tmp" beside its target first; the tag is
// this many random bytes in lower-case hex.
constexpr std::string_view kImportTempInfix = ".import-";
constexpr std::string_view kImportTempSuffix = ".tmp";
constexpr std::size_t kImportTagBytes = 16;

fs::path import_temp_path(const fs::path& target, std::span<const std::uint8_t> tag) {
  fs::path tmp = target;
  tmp += std::string(kImportTempInfix) + hex_encode(tag) + std::string(kImportTempSuffix);
  return tmp;
}

// Whether a file name is one an import gives its temporary file, for a profile file of any name.
bool is_import_temp_name(std::string_view name) {
  const std::string profile_end = "." + std::string(kProfileExtension) + std::string(kImportTempInfix);
  if (!name.ends_with(kImportTempSuffix)) return false;
  name.remove_suffix(kImportTempSuffix.size());
  constexpr std::size_t kTagChars = kImportTagBytes * 2;
  if (name.size() < kTagChars) return false;
  const std::string_view tag = name.substr(name.size() - kTagChars);
  if (!std::ranges::all_of(tag, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) return false;
  name.remove_suffix(kTagChars);
  return name.ends_with(profile_end) && name.size() > profile_end.size();
}

std::vector<FileFilter> profile_filters() { return {FileFilter{kProfileFilterName, {kProfileExtension}}}; }

// Paths reach the page as UTF-8 text, anything that does not convert replaced by U+FFFD.

Json path_json(const fs::path& p) { return Json::parse(encode_json(Json(p.string()))); }

// The magic and the version: what tells a profile file before anything else is read.
constexpr std::size_t kHeadBytes = kVaultMagic.size() + 1;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool header_ok(std::span<const std::uint8_t> head) {
  return head.size() >= kHeadBytes && std::equal(kVaultMagic.begin(), kVaultMagic.end(), head.begin()) &&
         head[4] == kVaultVersion;
}

std::string os_message(const FileReadError& e) { return e.error.message(); }

// The first bytes of the file the user picked (blocking). Only a regular file is opened: a FIFO
// would wait for a writer forever.
std::expected<std::string, std::string> read_profile_head(const fs::path& p) {
  auto file = RegularFile::open(p);
  if (!file) {
    if (file.error().kind == FileReadError::Kind::kNotRegular) {
      return std::unexpected(std::string("Selected file is not a regular file."));
    }
    // A folder opens and then fails to read, as it always did.
    const char* step = file.error().error == std::errc::is_a_directory ? "IMPORT_READ_FAILED" : "IMPORT_OPEN_FAILED";
    return std::unexpected(std::string("[FILE] ") + step + ": " + os_message(file.error()));
  }
  std::string head;
  if (auto r = file->read_append(head, kHeadBytes); !r) {
    return std::unexpected("[FILE] IMPORT_READ_FAILED: " + os_message(r.error()));
  }
  return head;
}

// The whole file to import (blocking): a regular file, its header checked before the rest is
// read, and no larger than any profile the writer can produce.
std::expected<std::string, std::string> read_import_source(const fs::path& p) {
  auto file = RegularFile::open(p);
  if (!file) {
    if (file.error().kind == FileReadError::Kind::kNotRegular) {
      return std::unexpected(std::string("Source file is not a regular file."));
    }
    return std::unexpected("[FILE] IMPORT_READ_FAILED: " + os_message(file.error()));
  }
  std::string bytes;
  if (!file->read_append(bytes, kHeadBytes))
    return std::unexpected(std::string("[FILE] IMPORT_READ_FAILED: read error"));
  if (!header_ok(as_bytes(bytes)))
    return std::unexpected(std::string("Source file is no longer a valid Tessaline profile."));
  if (auto r = file->read_rest(bytes, kMaxVaultFileBytes); !r) {
    if (r.error().kind == FileReadError::Kind::kTooLarge) {
      return std::unexpected(std::string("Source file is too large to be a Tessaline profile."));
    }
    return std::unexpected(std::string("[FILE] IMPORT_READ_FAILED: read error"));
  }
  if (bytes.size() < kImportMinBytes) {
    return std::unexpected(std::string("Source file is truncated — header is valid but the body is too small."));
  }
  return bytes;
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
  auto read_head = [path = *picked] { return read_profile_head(path); };
  auto head_text = co_await run_blocking(app.runtime().blocking_pool(), std::move(read_head));
  if (!head_text) co_return fail(head_text.error());
  auto head = as_bytes(*head_text);
  if (head.size() < kHeadBytes || !std::equal(kVaultMagic.begin(), kVaultMagic.end(), head.begin())) {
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
  if (auto ec = create_profiles_dir(*dir); ec) co_return fail("[FILE] MKDIR_FAILED: " + ec.message());
  auto target = profile_file_path(app, *name);
  if (!target) co_return fail(target.error());
  const std::string exists_text = "Profile '" + *name + "' already exists";
  if (file_exists(*target)) co_return fail(exists_text);
  auto read_source = [src] { return read_import_source(src); };
  auto content = co_await run_blocking(app.runtime().blocking_pool(), std::move(read_source));
  if (!content) co_return fail(content.error());
  auto bytes = as_bytes(*content);
  // Written beside the target under a name of its own and moved into place only if no profile
  // of that name appeared meanwhile, so a half-written import never looks like a profile.
  std::array<std::uint8_t, kImportTagBytes> tag{};
  if (!fill_random(tag)) co_return fail("[FILE] IMPORT_WRITE_FAILED: no random source");
  const fs::path tmp = import_temp_path(*target, tag);
  auto placed = place_import(tmp, *target, bytes);
  if (!placed) co_return fail(placed.error() == "exists" ? exists_text : placed.error());
  co_return ok_null();
}

}  // namespace

void sweep_import_leftovers(const App& app) {
  auto dir = profiles_dir(app);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  std::vector<fs::path> leftovers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() == fs::file_type::regular &&
        is_import_temp_name(it->path().filename().native()))
      leftovers.push_back(it->path());
  }
  for (const auto& p : leftovers) fs::remove(p, ec);
  if (!leftovers.empty()) (void)sync_folder(*dir);
}

void register_transfer_commands(CommandTable& t) {
  t.add_spawned("export_profile", export_profile);
  t.add_spawned("import_profile_pick", import_profile_pick);
  t.add_spawned("import_profile_save", import_profile_save);
}

}  // namespace tessaline::vault
