// The page's answers to a connection attempt's questions (host key, keyboard-interactive).
#pragma once

#include <string>
#include <vector>

#include "ssh_manager/ssh_state.hpp"

namespace tessaline::ssh {

// Removes the nonce's entry and sends the verdict; an unknown nonce changes nothing.
asio::awaitable<void> verify_fingerprint_response(SshState& state, const std::string& nonce, bool accepted);
// Removes the nonce's entry and sends the answers (none: cancelled).
asio::awaitable<void> submit_kbi_response(SshState& state, const std::string& nonce, KbiAnswer responses);

}  // namespace tessaline::ssh
