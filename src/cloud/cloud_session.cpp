// The signed-in session and the token file that keeps it across runs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cloud/cloud.hpp"
#include "cloud/cloud_record_rules.hpp"
#include "lib/json_writer.hpp"
#include "lib/record_readers.hpp"
#include "lib/unique_fd.hpp"
#include "platform/user_data_protection.hpp"

namespace tessaline {

template <>
struct RecordRules<cloud::StoredToken> {
  static constexpr std::string_view kName = "struct StoredToken";
  static constexpr std::string_view kArrayName = "struct StoredToken with 2 elements";
  static constexpr std::array<std::string_view, 2> kFields = {"token", "email"};
  static constexpr std::array<bool, 2> kRequired = {true, true};
  static constexpr std::size_t field_index(std::string_view name) { return exact_field_index(kFields, name); }
  static constexpr std::tuple kMembers{&cloud::StoredToken::token, &cloud::StoredToken::email};
};

}  // namespace tessaline

namespace tessaline::cloud {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kTokenFileMode = S_IRUSR | S_IWUSR;

// The same mailbox: addresses compared without regard to ASCII case.
bool same_address(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::expected<std::shared_ptr<platform::HttpClient>, std::string> make_cloud_client(const Endpoints& endpoints,
                                                                                    CloudTimeouts timeouts) {
  platform::HttpClientSettings settings;
  settings.user_agent = kUserAgent;
  settings.total_timeout = timeouts.total;
  settings.connect_timeout = timeouts.connect;
  settings.extra_ca_file = endpoints.extra_ca_file;
  settings.allow_loopback_http = endpoints.allow_loopback_http;
  return platform::HttpClient::create(std::move(settings));
}

std::shared_ptr<CloudState> build_cloud_state(App& app) {
  auto client = make_cloud_client(app.endpoints());
  if (!client) {
    std::fprintf(stderr, "[CLOUD] cannot build the HTTP client: %s\n", client.error().c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  CloudSession initial;
  if (auto stored = load_cloud_token(app)) {
    initial.token = std::move(stored->token);
    initial.email = std::move(stored->email);
  }
  return std::make_shared<CloudState>(app.runtime().executor(), app.endpoints().cloud_base_url, std::move(*client),
                                      std::move(initial));
}

fs::path token_file_path(App& app) { return app.data_dir() / kTokenFileName; }

std::optional<StoredToken> load_cloud_token(App& app) {
  std::ifstream in(token_file_path(app), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto stored = record_from_text<StoredToken>(text.str());
  if (!stored) return std::nullopt;
  // A token written in clear by an earlier version is taken as it is; the next sign-in protects it.
  if (platform::is_protected_text(stored->token)) {
    auto plain = platform::unprotect_text(app.data_dir(), stored->token);
    if (!plain) return std::nullopt;
    stored->token = std::move(*plain);
  }
  return std::move(*stored);
}

std::expected<void, std::string> save_cloud_token(App& app, const StoredToken& stored) {
  const fs::path path = token_file_path(app);
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("[CLOUD] TOKEN_DIR_CREATE: " + ec.message());
  }
  std::string text;
  JsonObjectWriter(text).str("token", stored.token).str("email", stored.email).end();
  // Created readable by its owner only: the token opens the account.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kTokenFileMode));
  if (!fd) return std::unexpected("[CLOUD] TOKEN_OPEN: " + errno_text());
  (void)::fchmod(fd.get(), kTokenFileMode);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t w = ::write(fd.get(), text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected("[CLOUD] TOKEN_WRITE: " + errno_text());
    done += static_cast<std::size_t>(w);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected("[CLOUD] TOKEN_FSYNC: " + errno_text());
  return {};
}

void clear_cloud_token(App& app) {
  std::error_code ec;
  fs::remove(token_file_path(app), ec);
}

asio::awaitable<std::expected<void, std::string>> store_cloud_session(CloudState& s, App& app, std::string token,
                                                                      std::string email) {
  auto write = [&app, token, email]() -> std::expected<void, std::string> {
    auto protected_token = platform::protect_text(app.data_dir(), token);
    if (!protected_token) return std::unexpected("[CLOUD] TOKEN_PROTECT: " + protected_token.error());
    return save_cloud_token(app, StoredToken{std::move(*protected_token), email});
  };
  auto saved = co_await run_blocking(app.runtime().blocking_pool(), std::move(write));
  if (!saved) co_return std::unexpected(saved.error());
  auto session = co_await s.session.lock();
  // The unlocked identity belongs to the account it was unlocked for: another account's shares
  // must never be sealed to it, so signing in as anyone else locks it.
  if (!session->email || !same_address(*session->email, email)) session->identity.reset();
  session->token = std::move(token);
  session->email = std::move(email);
  co_return std::expected<void, std::string>{};
}

asio::awaitable<void> clear_cloud_session(CloudState& s, App& app) {
  auto remove = [&app] { clear_cloud_token(app); };
  co_await run_blocking(app.runtime().blocking_pool(), std::move(remove));
  auto session = co_await s.session.lock();
  session->token.reset();
  session->email.reset();
  session->identity.reset();
}

asio::awaitable<std::optional<std::string>> get_cloud_token(CloudState& s) {
  auto session = co_await s.session.lock();
  co_return session->token;
}

asio::awaitable<CloudStatus> get_cloud_status(CloudState& s) {
  auto session = co_await s.session.lock();
  co_return CloudStatus{session->token.has_value(), session->email};
}

asio::awaitable<void> set_unlocked_identity(CloudState& s, const SharingIdentity& identity) {
  auto session = co_await s.session.lock();
  session->identity = identity;
}

asio::awaitable<std::optional<SharingIdentity>> get_unlocked_identity(CloudState& s) {
  auto session = co_await s.session.lock();
  co_return session->identity;
}

}  // namespace tessaline::cloud
