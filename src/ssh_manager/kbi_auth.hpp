// Keyboard-interactive authentication with the user answering the server's questions through the
// page, and the prompt guard that clears a connection attempt's pending prompts when it ends.
#pragma once

#include <chrono>
#include <string>

#include "lib/app.hpp"
#include "ssh_manager/ssh_connection.hpp"
#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

inline constexpr std::chrono::seconds kKbiPromptLimit{120};

using FingerprintPrompts = SharedMap<std::shared_ptr<OneShotSender<bool>>>;
using KbiPrompts = SharedMap<std::shared_ptr<OneShotSender<KbiAnswer>>>;

struct KbiResult {
  enum class Kind {
    Accepted,
    Rejected,  // refused after the user answered, or the user cancelled / did not answer
    NoResult,  // refused before anybody was asked: the earlier method's result stands
    Error,     // the SSH layer failed
  } kind = Kind::NoResult;
  SshError error;
};

asio::awaitable<KbiResult> keyboard_interactive_auth(SshConnection& conn, const std::string& user,
                                                     const std::string& session_id, const std::string& nonce, App& app,
                                                     KbiPrompts kbi_prompts,
                                                     std::chrono::steady_clock::duration limit = kKbiPromptLimit);

// Removes the nonce's host-key prompt, dropping its sender unanswered.
asio::awaitable<void> remove_host_key_prompt(FingerprintPrompts prompts, std::string nonce);
// Removes the nonce from both prompt maps, host-key prompts first.
asio::awaitable<void> remove_pending_prompt(std::string nonce, FingerprintPrompts fingerprint_prompts,
                                            KbiPrompts kbi_prompts);

// Held by a connection attempt for its whole life; when it goes (for any reason) a task removes
// the attempt's nonce from both prompt maps.
class PromptGuard {
 public:
  PromptGuard(asio::any_io_executor ex, std::string nonce, FingerprintPrompts fp, KbiPrompts kbi)
      : ex_(std::move(ex)), nonce_(std::move(nonce)), fp_(std::move(fp)), kbi_(std::move(kbi)) {}
  ~PromptGuard();
  PromptGuard(const PromptGuard&) = delete;
  PromptGuard& operator=(const PromptGuard&) = delete;

 private:
  asio::any_io_executor ex_;
  std::string nonce_;
  FingerprintPrompts fp_;
  KbiPrompts kbi_;
};

}  // namespace tessaline::ssh
