// Private-key text: the format check before a key is stored, decoding for authentication, and the
// one line of a key that may ever be logged.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ssh_manager/ssh_connection.hpp"

namespace tessaline::ssh {

// Every CR LF pair becomes LF (keys pasted from Windows files).
std::string normalize_crlf(std::string_view text);

// Accepts RSA PEM and OpenSSH-format keys of supported algorithms; the error texts are shown as
// they are.
std::expected<void, std::string> check_private_key(std::string_view text);

// The algorithm name of an OpenSSH-format private key, read from its public part (no passphrase
// needed); nullopt when the text does not decode as one.
std::optional<std::string> openssh_key_algorithm(std::string_view text);

// Decodes a private key (OpenSSH or PEM, encrypted or not) for public-key authentication.
SshResult<std::shared_ptr<PrivateKey>> parse_private_key(std::string_view text,
                                                         const std::optional<std::string>& passphrase);

// The armour marker the key starts with ("-----BEGIN OPENSSH PRIVATE KEY-----"), and nothing after
// it whatever the line breaks; nullopt otherwise, so that no byte of key material reaches a log.
std::optional<std::string> key_header_for_log(std::string_view text);

}  // namespace tessaline::ssh
