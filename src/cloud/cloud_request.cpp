#include "cloud/cloud_request.hpp"

#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"

namespace tessaline::cloud {

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

asio::awaitable<std::expected<platform::HttpResponse, std::string>> send(App&, CloudState& s, const CloudCall& call,
                                                                         const std::optional<std::string>& token) {
  platform::HttpRequest req;
  req.method = call.method;
  req.url = s.base_url + call.path;
  if (token) req.headers.emplace_back("X-Auth-Token", *token);
  if (call.body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = call.body;
  }
  req.max_body_bytes = call.max_reply_bytes;
  // The client keeps no thread of ours while the request is out: other commands go on meanwhile.
  auto client = s.client;
  auto reply = co_await client->send(std::move(req));
  if (!reply) co_return std::unexpected("[CLOUD] NETWORK: " + reply.error());
  co_return std::move(*reply);
}

}  // namespace

std::string cloud_http_error(int status, const platform::HttpResponse& reply) {
  // A body that could not be read whole counts as empty.
  const std::string text = reply.body_error ? std::string() : lossy_utf8_per_byte(reply.body);
  const std::string status_text = platform::http_status_text(status);
  if (auto api = parse_api_error(text)) {
    const std::string code = api->error ? *api->error : status_text;
    if (api->message && !api->message->empty()) return "[CLOUD] " + code + ": " + *api->message;
    return "[CLOUD] " + code;
  }
  if (text.empty()) return "[CLOUD] HTTP " + status_text;
  return "[CLOUD] HTTP " + status_text + ": " + std::string(trim_unicode(text));
}

asio::awaitable<std::expected<std::string, std::string>> require_cloud_token(CloudState& s) {
  auto token = co_await get_cloud_token(s);
  if (!token) co_return std::unexpected(kNotSignedIn);
  co_return std::move(*token);
}

asio::awaitable<std::expected<void, std::string>> check_session_expired(App& app, CloudState& s, int status) {
  if (status != 401) co_return std::expected<void, std::string>{};
  co_await clear_cloud_session(s, app);
  co_return std::unexpected(kSessionExpired);
}

asio::awaitable<std::expected<platform::HttpResponse, std::string>> send_unsigned(App& app, CloudState& s,
                                                                                  CloudCall call) {
  auto reply = co_await send(app, s, call, std::nullopt);
  if (!reply) co_return std::unexpected(reply.error());
  if (!is_success(reply->status)) co_return std::unexpected(cloud_http_error(reply->status, *reply));
  co_return std::move(*reply);
}

asio::awaitable<std::expected<std::optional<platform::HttpResponse>, std::string>> send_signed(
    App& app, CloudState& s, CloudCall call, bool absent_on_not_found) {
  auto token = co_await require_cloud_token(s);
  if (!token) co_return std::unexpected(token.error());
  auto reply = co_await send(app, s, call, *token);
  if (!reply) co_return std::unexpected(reply.error());
  if (absent_on_not_found && reply->status == 404) co_return std::optional<platform::HttpResponse>{};
  if (!is_success(reply->status)) {
    auto live = co_await check_session_expired(app, s, reply->status);
    if (!live) co_return std::unexpected(live.error());
    co_return std::unexpected(cloud_http_error(reply->status, *reply));
  }
  co_return std::optional<platform::HttpResponse>(std::move(*reply));
}

asio::awaitable<void> send_unjudged(App& app, CloudState& s, CloudCall call, std::string token) {
  std::optional<std::string> t(std::move(token));
  (void)co_await send(app, s, call, t);
}

asio::awaitable<std::expected<bool, std::string>> cloud_post_json(App& app, CloudState& s, std::string path,
                                                                  std::string body) {
  CloudCall call{"POST", std::move(path), std::move(body)};
  auto ack = co_await signed_record<OkResp>(app, s, std::move(call));
  if (!ack) co_return std::unexpected(ack.error());
  co_return ack->ok;
}

}  // namespace tessaline::cloud
