// Proposes the concretely named hosts of the user's OpenSSH client configuration as import
// records. Reads one file; stores nothing.

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "inventory/import_text.hpp"
#include "inventory/inventory.hpp"
#include "inventory/inventory_response_encoders.hpp"
#include "inventory/record_frame.hpp"
#include "lib/bounded_file.hpp"
#include "lib/os_error.hpp"
#include "lib/utf8.hpp"
#include "platform/user_folders.hpp"

namespace tessaline::inventory {

namespace fs = std::filesystem;

namespace {

// Far beyond any hand-written configuration; past it the file is not one.
constexpr std::size_t kMaxSshConfigBytes = 4u * 1024 * 1024;

struct HostBlock {
  std::vector<std::string> patterns;
  std::optional<std::string> hostname, user, identity_file, proxy_jump;
  std::optional<std::uint16_t> port;
};

void emit_host_block(const HostBlock& b, std::vector<ImportedHost>& out) {
  for (const auto& p : b.patterns) {
    if (p.find_first_of("*?") != std::string::npos || (!p.empty() && p[0] == '!')) continue;
    ImportedHost h;
    h.host_alias = p;
    // As written, "%" tokens included: the save refuses what cannot be reached, and the import
    // dialog then names the host and why, where leaving it out here would say nothing.
    h.hostname = b.hostname.value_or(p);
    h.port = b.port.value_or(kDefaultSshPort);
    h.user = b.user.value_or("");
    h.identity_file = b.identity_file;
    h.proxy_jump = b.proxy_jump;
    out.push_back(std::move(h));
  }
}

std::string strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return std::string(s);
}

bool is_separator(std::string_view rest) { return !rest.empty() && (rest[0] == '=' || unicode_space_len(rest) > 0); }

}  // namespace

std::vector<ImportedHost> parse_ssh_config_text(std::string_view text) {
  std::vector<ImportedHost> out;
  std::optional<HostBlock> block;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = trim_unicode(raw);
    if (line.empty() || line[0] == '#') continue;
    std::size_t k = 0;
    while (k < line.size() && !is_separator(line.substr(k))) ++k;
    std::string_view keyword = line.substr(0, k);
    std::string_view value = line.substr(k);
    while (is_separator(value)) value.remove_prefix(value[0] == '=' ? 1 : unicode_space_len(value));
    if (keyword.empty()) continue;
    const std::string kw = ascii_lower(keyword);
    if (kw == "host") {
      if (block) emit_host_block(*block, out);
      block.emplace();
      for (std::string_view word : split_unicode_words(value)) block->patterns.push_back(strip_quotes(word));
      continue;
    }
    if (!block) continue;
    if (kw != "hostname" && kw != "user" && kw != "port" && kw != "identityfile" && kw != "proxyjump") continue;
    std::string v = strip_quotes(trim_unicode(value));
    if (v.empty()) continue;
    if (kw == "hostname") block->hostname = std::move(v);
    if (kw == "user") block->user = std::move(v);
    if (kw == "identityfile") block->identity_file = std::move(v);
    if (kw == "proxyjump") block->proxy_jump = std::move(v);
    if (kw == "port") {
      if (auto p = parse_decimal_u16(v)) block->port = *p;
    }
  }
  if (block) emit_host_block(*block, out);
  return out;
}

Result<std::vector<ImportedHost>> import_ssh_config(const std::optional<std::string>& path) {
  fs::path file;
  if (path && !trim_unicode(*path).empty()) {
    file = fs::path(*path);
  } else {
    auto home = platform::home_dir();
    if (!home) return std::unexpected("Could not resolve home directory");
    file = *home / ".ssh" / "config";
  }
  std::error_code ec;
  auto status = fs::status(file, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    return std::unexpected("SSH config file not found at " + file.string());
  }
  auto os_error = [&](int err) {
    return std::unexpected("Failed to read " + file.string() + ": " + os_error_text(err));
  };
  auto content = read_regular_file(file, kMaxSshConfigBytes);
  if (!content) {
    switch (content.error().kind) {
      case FileReadError::Kind::kNotRegular:
        return std::unexpected("Failed to read " + file.string() + ": not a regular file");
      case FileReadError::Kind::kTooLarge:
        return std::unexpected("Failed to read " + file.string() + ": larger than the " +
                               std::to_string(kMaxSshConfigBytes / (1024 * 1024)) + " MiB an SSH config may hold");
      case FileReadError::Kind::kSystem:
        break;
    }
    return os_error(content.error().error.value() != 0 ? content.error().error.value() : EIO);
  }
  const std::string& text = *content;
  if (!is_valid_utf8(text))
    return std::unexpected("Failed to read " + file.string() + ": stream did not contain valid UTF-8");
  return parse_ssh_config_text(text);
}

namespace {

// The path is the user's to choose, so the file may be slow to read (a network mount) or not a
// file at all: it is read on the blocking pool, never on the dispatching thread.
asio::awaitable<CommandResult> parse_ssh_config(App& app, Args args) {
  auto path = args.get_opt<std::string>("path");
  if (!path) co_return fail(path.error());
  auto job = [p = std::move(*path)] { return import_ssh_config(p); };
  auto hosts = co_await run_blocking(app.runtime().blocking_pool(), std::move(job));
  if (!hosts) co_return fail(hosts.error());
  co_return encode_ssh_hosts_response(std::move(*hosts));
}

CommandResult parse_client_import(App&, const Args& args) {
  auto text = args.get<std::string>("text");
  if (!text) return fail(text.error());
  auto hosts = import_client_sessions(*text);
  if (!hosts) return fail(hosts.error());
  return encode_ssh_hosts_response(std::move(*hosts));
}

}  // namespace

void register_import_commands(CommandTable& t) {
  t.add_spawned("parse_ssh_config", parse_ssh_config);
  // Reads only its argument: answered at once on the calling thread.
  t.add_sync("parse_client_import", parse_client_import);
}

}  // namespace tessaline::inventory
