// The update check: the newest published release of the program's repository against the
// running version.
#include "about/about.hpp"
#include "about/about_response_encoders.hpp"
#include "cloud/cloud.hpp"
#include "cloud/cloud_record_readers.hpp"
#include "lib/startup.hpp"
#include "platform/http_client.hpp"

namespace tessaline::about {

namespace {

// The feed is asked once per check and a slow answer is not worth waiting for.
constexpr std::chrono::milliseconds kUpdateCheckTimeout{6'000};
// A page of a hundred releases with their notes is well under this.
constexpr std::size_t kReleaseFeedLimit = 4u * 1024 * 1024;
constexpr const char* kReleaseFeedAccept = "application/vnd.github+json";

std::string release_version(const std::string& tag) { return tag.starts_with('v') ? tag.substr(1) : tag; }

}  // namespace

UpdateCheckResult choose_update(const std::vector<cloud::GhRelease>& releases, std::string_view current) {
  const cloud::GhRelease* chosen = nullptr;
  std::string chosen_version;
  for (const auto& r : releases) {
    if (r.draft || r.prerelease || r.tag_name.empty()) continue;
    std::string v = release_version(r.tag_name);
    if (!chosen || is_newer_version(v, chosen_version)) {
      chosen = &r;
      chosen_version = std::move(v);
    }
  }
  UpdateCheckResult out;
  out.current = std::string(current);
  if (!chosen) return out;
  out.latest = chosen_version;
  out.has_update = is_newer_version(chosen_version, current);
  if (!chosen->html_url.empty()) out.release_url = chosen->html_url;
  return out;
}

asio::awaitable<std::expected<UpdateCheckResult, std::string>> ask_release_feed(Endpoints endpoints) {
  platform::HttpClientSettings settings;
  settings.user_agent = cloud::kUserAgent;
  settings.total_timeout = kUpdateCheckTimeout;
  settings.extra_ca_file = endpoints.extra_ca_file;
  settings.allow_loopback_http = endpoints.allow_loopback_http;
  auto client = platform::HttpClient::create(std::move(settings));
  if (!client) co_return std::unexpected("[UPDATE] CLIENT: " + client.error());

  platform::HttpRequest req;
  req.method = "GET";
  req.url = endpoints.release_api_base_url + "/repos/" + kRepositoryPath + "/releases?per_page=100";
  req.headers.emplace_back("Accept", kReleaseFeedAccept);
  req.max_body_bytes = kReleaseFeedLimit;
  auto feed = *client;
  auto reply = co_await feed->send(std::move(req));
  if (!reply) co_return std::unexpected("[UPDATE] NETWORK: " + reply.error());
  if (reply->status == 404) co_return UpdateCheckResult{kAppVersion, std::nullopt, false, std::nullopt};
  if (reply->status < 200 || reply->status > 299) {
    co_return std::unexpected("[UPDATE] HTTP " + platform::http_status_text(reply->status));
  }
  if (reply->body_error) co_return std::unexpected("[UPDATE] BAD_JSON: " + *reply->body_error);
  auto releases = cloud::parse_gh_releases(reply->body);
  if (!releases) co_return std::unexpected("[UPDATE] BAD_JSON: " + releases.error());
  co_return choose_update(*releases, kAppVersion);
}

asio::awaitable<CommandResult> check_for_updates(App& app, Args) {
  auto result = co_await ask_release_feed(app.endpoints());
  if (!result) co_return fail(result.error());
  co_return serialize_update_check_result(std::move(*result));
}

}  // namespace tessaline::about
