// Both proxy handshakes of a dynamic tunnel's port (SOCKS4/4a/5 and the HTTP proxy) on arbitrary
// client bytes. The first input byte decides whether the far side accepts the channel open; the
// rest is what the client sends. Every input must end in a reply, an error text or success, never
// in a crash, a hang or a read past what the client sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/test_support/proxy_test_peers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool open_ok = (data[0] & 1) != 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto rec = tessaline::test::run_exchange(input, open_ok);
  // What the relay found must be a tail of the client's bytes: the handshake never reads ahead.
  if (rec.relayed.size() > input.size() ||
      input.compare(input.size() - rec.relayed.size(), rec.relayed.size(), rec.relayed) != 0)
    __builtin_trap();
  return 0;
}
