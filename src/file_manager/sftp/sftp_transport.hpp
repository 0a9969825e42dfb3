// The byte stream an SFTP client talks over: an SSH channel carrying the "sftp" subsystem in the
// program, a pair of pipes to a local sftp-server in the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/runtime.hpp"

namespace tessaline::sftp {

class SftpTransport {
 public:
  virtual ~SftpTransport() = default;
  // Hands every byte to the stream, in call order; the client never has two writes outstanding.
  virtual asio::awaitable<std::expected<void, std::string>> write(std::vector<std::uint8_t> bytes) = 0;
  // Hands the bytes to the stream at once when it can take them without waiting; false (the bytes
  // left as they are) otherwise, and write() then goes on from there. Callable from any thread.
  virtual bool try_write_now(std::vector<std::uint8_t>& bytes) {
    (void)bytes;
    return false;
  }
  // The next bytes that arrived; nullopt once the stream has ended. One read outstanding at a time.
  virtual asio::awaitable<std::optional<std::vector<std::uint8_t>>> read() = 0;
  // Ends the stream: a waiting read ends, later writes fail. Callable from any thread.
  virtual void close() = 0;
};

}  // namespace tessaline::sftp
