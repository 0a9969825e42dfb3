// The one path every cloud request takes: the URL, headers and body, the send over the shared
// client, and the judging of the reply in a fixed order, each failure as one "[CLOUD] " text.
#pragma once

#include "cloud/cloud.hpp"
#include "cloud/cloud_record_readers.hpp"

namespace tessaline::cloud {

// The most an account, key or share reply may hold: a few records and texts.
inline constexpr std::size_t kCloudReplyLimit = 4u * 1024 * 1024;

struct CloudCall {
  std::string method = "POST";
  std::string path;                 // begins with "/", query included where an endpoint has one
  std::optional<std::string> body;  // compact JSON
  std::size_t max_reply_bytes = kCloudReplyLimit;
};

// A request without the session token (sign-up and sign-in): the 2xx reply, or the error text.
asio::awaitable<std::expected<platform::HttpResponse, std::string>> send_unsigned(App& app, CloudState& s,
                                                                                  CloudCall call);

// A request with the session token: the 2xx reply, or the error text (a 401 ends the session).
// With `absent_on_not_found`, a 404 yields none before any other status handling.
asio::awaitable<std::expected<std::optional<platform::HttpResponse>, std::string>> send_signed(
    App& app, CloudState& s, CloudCall call, bool absent_on_not_found = false);

// Sends with the session token and drops the outcome, whatever it is (the sign-out notice).
asio::awaitable<void> send_unjudged(App& app, CloudState& s, CloudCall call, std::string token);

// Reads a 2xx reply's body as record T; "[CLOUD] BAD_RESPONSE: …" when it cannot.
template <class T>
std::expected<T, std::string> decode_reply(const CloudState& s, const CloudCall& call,
                                           const platform::HttpResponse& reply) {
  if (reply.body_error) return std::unexpected("[CLOUD] BAD_RESPONSE: " + *reply.body_error);
  auto r = parse_reply<T>(reply.body);
  if (!r) {
    return std::unexpected("[CLOUD] BAD_RESPONSE: error decoding response body for url (" +
                           platform::url_without_query(s.base_url + call.path) + "): " + r.error());
  }
  return std::move(*r);
}

// A signed-in call whose 2xx reply is record T.
template <class T>
asio::awaitable<std::expected<T, std::string>> signed_record(App& app, CloudState& s, CloudCall call) {
  auto reply = co_await send_signed(app, s, call);
  if (!reply) co_return std::unexpected(reply.error());
  co_return decode_reply<T>(s, call, **reply);
}

}  // namespace tessaline::cloud
