// One SSH connection over libssh. A libssh session is not thread-safe, so every connection has a
// single owner thread that makes every libssh call for the session and its channels; the rest of
// the program talks to it through queued operations whose results come back as awaitables, and
// through bounded per-channel queues (the owner stops reading a channel while its queue is full,
// so a slow reader holds the server back through the SSH window instead of growing memory).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channels.hpp"
#include "lib/runtime.hpp"
#include "ssh_manager/client_config.hpp"

namespace tessaline::ssh {

// What went wrong in the SSH layer, sorted the way the failure messages need it.
enum class SshErrorKind {
  KeyError,  // private key unreadable, wrong passphrase, unsupported key
  NotAuthenticated,
  NoAuthMethodLeft,
  UnknownAlgorithm,   // an algorithm name the library does not know
  NoCommonAlgorithm,  // key exchange found no common method
  UnknownServerKey,   // our host-key check refused the server's key
  WrongServerSignature,
  KexFailed,
  ChannelNotOpen,
  Disconnected,
  Timeout,
  RequestDenied,  // the server answered a global request (a remote forward) with a refusal
  Other,
};

// GCC 12 sees the closed-channel path of Asio's channel move an expected<HostKey, SshError> whose
// error member it cannot prove set, and warns at this type's implicit move; every SshError is
// built with its kind.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct SshError {
  SshErrorKind kind = SshErrorKind::Other;
  std::string text;
};
#pragma GCC diagnostic pop

template <class T>
using SshResult = std::expected<T, SshError>;

// The server's host key as offered in the handshake.
struct HostKey {
  std::string blob_base64;  // public-key blob in SSH wire encoding, Base64
  // "ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521"; an RSA key
  // by the signature the key exchange settled on: "rsa-sha2-512", "rsa-sha2-256" or "ssh-rsa".
  std::string type_name;
};

// How long a login step waits for a server that sends nothing at all, not even the answer to a
// keep-alive, before the connection is given up: as long as a user has to answer a
// keyboard-interactive prompt, since a server may itself wait that long for an approval on the
// user's phone (and stays heard meanwhile through its keep-alive answers).
inline constexpr std::chrono::milliseconds kAnswerSilenceLimit{120'000};

// One of the three names an RSA host key is offered under.
bool is_rsa_signature_name(std::string_view name);

enum class AuthOutcome { Accepted, Rejected };

// One keyboard-interactive information request of the server.
struct KbiPrompt {
  std::string prompt;
  bool echo = false;
};
struct KbiRequest {
  std::string name;
  std::string instructions;
  std::vector<KbiPrompt> prompts;
};
// The server's reply to a keyboard-interactive step: accepted, refused, or further questions.
struct KbiStep {
  enum class Kind { Accepted, Rejected, Info } kind = Kind::Rejected;
  KbiRequest request;
};

// A decoded private key, ready for public-key authentication.
class PrivateKey {
 public:
  explicit PrivateKey(void* key) : key_(key) {}
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  void* raw() const { return key_; }

 private:
  void* key_;  // ssh_key
};

struct ChannelChunk {
  std::vector<std::uint8_t> data;
  bool is_stderr = false;
  bool eof = false;  // the remote side sent EOF or closed; no data follows
  // With `eof`: the channel ended without the server's end-of-file or close, because a read
  // failed or the connection went; what came before may be only part of the output.
  bool cut = false;
};

class ConnectionCore;
struct ChannelState;

// One channel of a connection. Reads and writes are awaitables; the channel is closed when the
// last handle goes.
class SshChannel {
 public:
  SshChannel(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> state);
  ~SshChannel();
  SshChannel(const SshChannel&) = delete;
  SshChannel& operator=(const SshChannel&) = delete;

  asio::awaitable<SshResult<void>> request_exec(std::string command);
  asio::awaitable<SshResult<void>> request_pty(std::string term, std::uint32_t cols, std::uint32_t rows);
  asio::awaitable<SshResult<void>> request_shell();
  asio::awaitable<SshResult<void>> request_subsystem(std::string name);
  asio::awaitable<SshResult<void>> change_pty_size(std::uint32_t cols, std::uint32_t rows);

  // The next block of output (stdout or stderr); nullopt once the channel has ended.
  asio::awaitable<std::optional<ChannelChunk>> read();
  // After read() has answered nullopt: true when the channel did not end by the server's
  // end-of-file or close but by a failed read or a lost connection.
  bool output_cut() const { return cut_; }
  // Queues the bytes behind the channel's earlier writes and returns at once while the channel's
  // backlog is under its bound (the owner thread drains it as the remote window allows); past
  // that it waits for room, so a slow far side holds writers back. A queued write that libssh
  // refuses fails the writes and the end-of-file after it.
  asio::awaitable<SshResult<void>> write(std::vector<std::uint8_t> data);
  // Queues the bytes as write() does while the backlog has room, without a task to resume; false
  // (the bytes left as they are) when write() would wait or fail.
  bool try_write(std::vector<std::uint8_t>& data);
  // Sends end-of-file after everything queued before it; answers once it went out.
  asio::awaitable<SshResult<void>> send_eof();
  // The exit status once the channel has closed; nullopt when the server sent none.
  asio::awaitable<std::optional<int>> exit_status();
  // Closes the channel now; later reads end and writes fail.
  void close();

 private:
  std::shared_ptr<ConnectionCore> core_;
  std::shared_ptr<ChannelState> state_;
  bool cut_ = false;
};

// A channel the server opened for a remote port forward, with the port it was accepted on.
struct ForwardedChannel {
  std::shared_ptr<SshChannel> channel;
  std::uint32_t port = 0;
};

class SshConnection {
 public:
  // Runs the SSH handshake (version exchange and key exchange) over a connected socket whose
  // ownership passes to the connection. `handshake_limit` covers only the handshake; the
  // host-key check that follows is the caller's and has its own limit. Each later login step
  // fails with the kind Timeout once the server has sent nothing for `answer_silence`.
  static asio::awaitable<SshResult<std::shared_ptr<SshConnection>>> connect(
      int fd, const ClientConfig& config, std::string host, std::uint16_t port,
      std::chrono::milliseconds handshake_limit, std::chrono::milliseconds answer_silence = kAnswerSilenceLimit);
  ~SshConnection();
  SshConnection(const SshConnection&) = delete;
  SshConnection& operator=(const SshConnection&) = delete;

  const HostKey& host_key() const { return host_key_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

  asio::awaitable<SshResult<AuthOutcome>> auth_password(std::string user, std::string password);
  asio::awaitable<SshResult<AuthOutcome>> auth_publickey(std::string user, std::shared_ptr<PrivateKey> key);
  // Starts keyboard-interactive authentication with empty submethods.
  asio::awaitable<SshResult<KbiStep>> kbi_start(std::string user);
  // Answers the current information request.
  asio::awaitable<SshResult<KbiStep>> kbi_answer(std::vector<std::string> answers);

  asio::awaitable<SshResult<std::shared_ptr<SshChannel>>> open_session();
  asio::awaitable<SshResult<std::shared_ptr<SshChannel>>> open_direct_tcpip(std::string host, std::uint16_t port,
                                                                            std::string originator,
                                                                            std::uint16_t originator_port);
  // Asks the server to listen on `address`:`port` (0: the server picks); returns the bound port.
  // A refusal by the server fails with the kind RequestDenied.
  // Channels the server opens for it arrive through forwarded_channels().
  asio::awaitable<SshResult<std::uint16_t>> listen_forward(std::string address, std::uint16_t port);
  asio::awaitable<SshResult<void>> cancel_forward(std::string address, std::uint16_t port);
  std::shared_ptr<Channel<ForwardedChannel>> forwarded_channels() const;

  // The connection lock: held by a task that must open its channel before any other task of
  // the same purpose opens one (the SFTP client of a session is opened once, under it).
  asio::awaitable<AsyncMutex::Guard> lock() { return lock_.lock(); }

  // False once the transport has failed or the connection was closed.
  bool is_alive() const;
  // Proves that the server still answers without opening a channel, as a keep-alive does: asks
  // for a reply and completes once any packet from the server arrives after the question, or at
  // once when the library cannot ask this server any more (see ConnectionCore::ask_for_reply).
  // Has no time limit of its own; fails once the connection has ended.
  asio::awaitable<SshResult<void>> hear_from_server();
  // Sends a disconnect and stops the owner thread; every handle then fails.
  void disconnect();

 private:
  SshConnection(std::shared_ptr<ConnectionCore> core, HostKey key, std::string host, std::uint16_t port,
                std::chrono::milliseconds answer_silence);
  std::shared_ptr<ConnectionCore> core_;
  HostKey host_key_;
  std::string host_;
  std::uint16_t port_;
  std::chrono::milliseconds answer_silence_;
  AsyncMutex lock_;
};

// Turns a libssh error text into its kind.
SshErrorKind ssh_error_kind_from_text(const std::string& text);

}  // namespace tessaline::ssh
