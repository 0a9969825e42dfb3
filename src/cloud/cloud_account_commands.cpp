// The account commands of the page: sign-up, sign-in by password, link, reset or first password,
// e-mail verification, status, sign-out and the list of the account's cloud copies.
#include "cloud/cloud_request.hpp"
#include "lib/json_writer.hpp"
#include "lib/response_encoders.hpp"
#include "lib/unicode_space.hpp"

namespace tessaline::cloud {

namespace {

using Task = asio::awaitable<CommandResult>;

constexpr std::size_t kMinPasswordBytes = 8;
constexpr const char* kInvalidEmail = "[CLOUD] INVALID_EMAIL";
constexpr const char* kEmptyToken = "[CLOUD] EMPTY_TOKEN";
constexpr const char* kWeakPassword = "[CLOUD] WEAK_PASSWORD (min 8 chars)";
constexpr const char* kMissingCredentials = "[CLOUD] MISSING_CREDENTIALS";

std::string trimmed(const std::string& s) { return std::string(trim_unicode(s)); }

// The application/x-www-form-urlencoded form of one query value.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string one_key_body(std::string_view key, std::string_view value) {
  std::string body;
  JsonObjectWriter(body).str(key, value).end();
  return body;
}

std::string two_key_body(std::string_view k1, std::string_view v1, std::string_view k2, std::string_view v2) {
  std::string body;
  JsonObjectWriter(body).str(k1, v1).str(k2, v2).end();
  return body;
}

std::expected<std::shared_ptr<CloudState>, std::string> cloud_state(App& app, const Args& args) {
  return app.states().for_command<CloudState>("state", args.command());
}

// The end of a command that answers the service's reply as it decodes.
template <class Reply>
Task answer_decoded(App& app, CloudState& s, CloudCall call) {
  auto reply = co_await send_unsigned(app, s, call);
  if (!reply) co_return fail(reply.error());
  auto decoded = decode_reply<Reply>(s, call, *reply);
  if (!decoded) co_return fail(decoded.error());
  co_return encode_record(*decoded);
}

// The end of every command that signs in: the reply's token and address become the session.
Task finish_sign_in(App& app, CloudState& s, CloudCall call) {
  auto reply = co_await send_unsigned(app, s, call);
  if (!reply) co_return fail(reply.error());
  auto auth = decode_reply<AuthTokenResponse>(s, call, *reply);
  if (!auth) co_return fail(auth.error());
  auto stored = co_await store_cloud_session(s, app, std::move(auth->token), std::move(auth->email));
  if (!stored) co_return fail(stored.error());
  co_return encode_record(co_await get_cloud_status(s));
}

Task cloud_signup(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto email = args.get<std::string>("email");
  if (!email) co_return fail(email.error());
  std::string address = trimmed(*email);
  if (address.find('@') == std::string::npos) co_return fail(kInvalidEmail);
  CloudCall call{"POST", "/auth/signup", one_key_body("email", address)};
  co_return co_await answer_decoded<SignupResponse>(app, **state, std::move(call));
}

Task cloud_login(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto email = args.get<std::string>("email");
  if (!email) co_return fail(email.error());
  auto password = args.get<std::string>("password");
  if (!password) co_return fail(password.error());
  std::string address = trimmed(*email);
  if (address.empty() || password->empty()) co_return fail(kMissingCredentials);
  CloudCall call{"POST", "/auth/login", two_key_body("email", address, "password", *password)};
  co_return co_await finish_sign_in(app, **state, std::move(call));
}

Task cloud_status(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  co_return encode_record(co_await get_cloud_status(**state));
}

Task cloud_logout(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  if (auto token = co_await get_cloud_token(**state)) {
    CloudCall call{"POST", "/auth/logout", std::nullopt};
    co_await send_unjudged(app, **state, std::move(call), std::move(*token));
  }
  co_await clear_cloud_session(**state, app);
  co_return ok_null();
}

// The two requests for a mail differ only in their path; the reply's body is not read.
Task request_mail(App& app, Args args, std::string path) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto email = args.get<std::string>("email");
  if (!email) co_return fail(email.error());
  std::string address = trimmed(*email);
  if (address.find('@') == std::string::npos) co_return fail(kInvalidEmail);
  CloudCall call{"POST", std::move(path), one_key_body("email", address)};
  auto reply = co_await send_unsigned(app, **state, std::move(call));
  if (!reply) co_return fail(reply.error());
  co_return ok_null();
}

Task cloud_request_login_link(App& app, Args args) {
  co_return co_await request_mail(app, std::move(args), "/auth/request-login");
}

Task cloud_request_password_reset(App& app, Args args) {
  co_return co_await request_mail(app, std::move(args), "/auth/request-reset");
}

Task cloud_login_with_link(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto token = args.get<std::string>("loginToken");
  if (!token) co_return fail(token.error());
  std::string login_token = trimmed(*token);
  if (login_token.empty()) co_return fail(kEmptyToken);
  CloudCall call{"POST", "/auth/login-with-link", one_key_body("login_token", login_token)};
  co_return co_await finish_sign_in(app, **state, std::move(call));
}

// Setting a password with a mailed token: the reset and the first password of a new account.
Task password_with_token(App& app, Args args, std::string token_arg, std::string token_key, std::string path) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto token = args.get<std::string>(token_arg);
  if (!token) co_return fail(token.error());
  auto password = args.get<std::string>("password");
  if (!password) co_return fail(password.error());
  if (password->size() < kMinPasswordBytes) co_return fail(kWeakPassword);
  CloudCall call{"POST", std::move(path), two_key_body(token_key, *token, "password", *password)};
  co_return co_await finish_sign_in(app, **state, std::move(call));
}

Task cloud_reset_password(App& app, Args args) {
  co_return co_await password_with_token(app, std::move(args), "resetToken", "reset_token", "/auth/reset-with-token");
}

Task cloud_set_password(App& app, Args args) {
  co_return co_await password_with_token(app, std::move(args), "claimToken", "claim_token", "/auth/set-password");
}

Task cloud_consume_verify_link(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto token = args.get<std::string>("verifyToken");
  if (!token) co_return fail(token.error());
  std::string verify_token = trimmed(*token);
  if (verify_token.empty()) co_return fail(kEmptyToken);
  CloudCall call{"GET", "/auth/verify?token=" + form_encode(verify_token), std::nullopt};
  co_return co_await answer_decoded<VerifyResponse>(app, **state, std::move(call));
}

Task cloud_list_sync_profiles(App& app, Args args) {
  auto state = cloud_state(app, args);
  if (!state) co_return fail(state.error());
  auto profiles = co_await fetch_sync_profiles(app, **state);
  if (!profiles) co_return fail(profiles.error());
  co_return encode_record_list(*profiles);
}

}  // namespace

void register_commands(CommandTable& t) {
  t.add_spawned("cloud_signup", cloud_signup);
  t.add_spawned("cloud_login", cloud_login);
  t.add_spawned("cloud_status", cloud_status);
  t.add_spawned("cloud_logout", cloud_logout);
  t.add_spawned("cloud_request_login_link", cloud_request_login_link);
  t.add_spawned("cloud_request_password_reset", cloud_request_password_reset);
  t.add_spawned("cloud_login_with_link", cloud_login_with_link);
  t.add_spawned("cloud_reset_password", cloud_reset_password);
  t.add_spawned("cloud_set_password", cloud_set_password);
  t.add_spawned("cloud_consume_verify_link", cloud_consume_verify_link);
  t.add_spawned("cloud_list_sync_profiles", cloud_list_sync_profiles);
}

}  // namespace tessaline::cloud
