// The proxy protocols of a dynamic tunnel against a recorded client: byte-exact SOCKS replies,
// request-line and header handling of the HTTP proxy, and what stays in the client's stream for
// the relay.
#include "tunnel/proxy_handshake.hpp"

#include <gtest/gtest.h>

#include "test_support/proxy_test_peers.hpp"

namespace tessaline::tunnel {
namespace {

using test::RecordedExchange;
using test::run_exchange;

// Appends byte by byte so that NULs inside a message count towards its length; a plain literal
// turned into a std::string would end at the first one. Values above 127, such as 0xBB, are given
// as ints and narrowed to the same eight bits.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Version 5, one method offered, and that method is 0, no authentication. The rows append the
// request straight after it, so the handshake finds both messages in one input and must not lose
// request bytes while it reads the greeting.
const std::string kSocks5Greeting = bytes({5, 1, 0});
// Version 5 and the chosen method 0. It leads the expected reply even where the request is
// rejected later, because the greeting gets its own answer first.
const std::string kSocks5Ack = bytes({5, 0});

// One scripted client and what the exchange must leave behind. Rows are filled by position, so a
// field added in the middle shifts the values after it in rows that aren't changed with it.
struct SocksCase {
  const char* name;
  std::string input;
  // False makes the channel open fail with "open refused". It has no influence on rows that end
  // before an open.
  bool open_ok;
  std::string reply;                // everything written to the client
  std::string result;               // "" for success, else the error text
  // A refused open is listed too, so an empty list means the handshake ended before it asked for a
  // channel. Hosts carry no brackets: 2001:db8::1 with port 443 reads "2001:db8::1:443".
  std::vector<std::string> opened;  // host:port of every channel open
  std::string relayed;              // what the relay found left in the client's stream
  std::vector<std::string> events;  // "event target message"
};

// Compares five results per row, so a row checks the reply and also that the relay gets its bytes
// and that a rejected client opened no channel.
TEST(ProxyHandshake, SocksRepliesAreByteExact) {
  // Version 5, command 1 (CONNECT), a reserved 0, address type 1 (IPv4), four address bytes, then
  // the port with its high byte first: 0 * 256 + 22 = 22.
  const std::string ipv4_req = bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 22});
  // The sixteen bytes of 2001:db8::1 in network order; the expected texts shorten the run of zeros
  // to "::".
  const std::string v6 = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  // SOCKS4 puts the port before the address: 0x1F * 256 + 0x90 = 31 * 256 + 144 = 8080, then
  // 127.0.0.1. The user id and its closing NUL are left to the rows, which vary both.
  const std::string socks4_head = bytes({4, 1, 0x1F, 0x90, 127, 0, 0, 1});
  const SocksCase cases[] = {
      {"socks4 connect",
       socks4_head + "user" + bytes({0}) + "after",
       true,
       bytes({0, 0x5A, 0x1F, 0x90, 127, 0, 0, 1}),
       "",
       {"127.0.0.1:8080"},
       "after",
       {"connect 127.0.0.1:8080 via SOCKS4", "close 127.0.0.1:8080 -"}},
      {"socks4 refused open",
       socks4_head + bytes({0}),
       false,
       bytes({0, 0x5B, 0x1F, 0x90, 127, 0, 0, 1}),
       "direct-tcpip 127.0.0.1:8080 failed: open refused",
       {"127.0.0.1:8080"},
       "",
       {"connect 127.0.0.1:8080 via SOCKS4", "fail 127.0.0.1:8080 open refused"}},
      {"socks4 bind",
       bytes({4, 2, 0x1F, 0x90, 127, 0, 0, 1, 0}),
       true,
       bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}),
       "SOCKS4 command 0x02 not supported (only CONNECT)",
       {},
       "",
       {}},
      {"socks4 0.0.0.0 is an address",
       bytes({4, 1, 0, 80, 0, 0, 0, 0, 0}),
       true,
       bytes({0, 0x5A, 0, 80, 0, 0, 0, 0}),
       "",
       {"0.0.0.0:80"},
       "",
       {"connect 0.0.0.0:80 via SOCKS4", "close 0.0.0.0:80 -"}},
      {"socks4a host",
       bytes({4, 1, 0, 80, 0, 0, 0, 9}) + "u" + bytes({0}) + "example.org" + bytes({0}),
       true,
       bytes({0, 0x5A, 0, 80, 0, 0, 0, 9}),
       "",
       {"example.org:80"},
       "",
       {"connect example.org:80 via SOCKS4", "close example.org:80 -"}},
      {"socks4a host not utf-8",
       bytes({4, 1, 0, 80, 0, 0, 0, 9, 0, 'a', 0xC3, 0}),
       true,
       "",
       "socks4a host non-utf8: incomplete utf-8 byte sequence from index 1",
       {},
       "",
       {}},
      {"socks4a host cut short",
       bytes({4, 1, 0, 80, 0, 0, 0, 9, 0, 'a', 0xE2, 0x82}),
       true,
       "",
       "socks4a read host: early eof",
       {},
       "",
       {}},
      // A user id over the field limit ends at its 257th byte, which is dropped; what follows
      // stays in the stream for the relay.
      {"socks4 long user id",
       socks4_head + std::string(300, 'u') + bytes({0}) + "GET",
       true,
       bytes({0, 0x5A, 0x1F, 0x90, 127, 0, 0, 1}),
       "",
       {"127.0.0.1:8080"},
       std::string(43, 'u') + bytes({0}) + "GET",
       {"connect 127.0.0.1:8080 via SOCKS4", "close 127.0.0.1:8080 -"}},
      // 257 bytes and no NUL at all: the handshake goes on instead of waiting for one.
      {"socks4 user id without its NUL",
       socks4_head + std::string(257, 'u'),
       true,
       bytes({0, 0x5A, 0x1F, 0x90, 127, 0, 0, 1}),
       "",
       {"127.0.0.1:8080"},
       "",
       {"connect 127.0.0.1:8080 via SOCKS4", "close 127.0.0.1:8080 -"}},
      {"socks4 user id never ends", socks4_head + "abc", true, "", "socks4 read userid: early eof", {}, "", {}},
      {"socks5 ipv4",
       kSocks5Greeting + ipv4_req + "data",
       true,
       kSocks5Ack + bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       "",
       {"10.0.0.5:22"},
       "data",
       {"connect 10.0.0.5:22 via SOCKS5 (IPv4)", "close 10.0.0.5:22 -"}},
      {"socks5 refused open",
       kSocks5Greeting + ipv4_req,
       false,
       kSocks5Ack + bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
       "direct-tcpip 10.0.0.5:22 failed: open refused",
       {"10.0.0.5:22"},
       "",
       {"connect 10.0.0.5:22 via SOCKS5 (IPv4)", "fail 10.0.0.5:22 open refused"}},
      {"socks5 no methods",
       bytes({5, 0}),
       true,
       bytes({5, 0xFF}),
       "client requires authentication, none supported",
       {},
       "",
       {}},
      {"socks5 methods 2 and 0",
       bytes({5, 2, 2, 0}) + ipv4_req,
       true,
       kSocks5Ack + bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       "",
       {"10.0.0.5:22"},
       "",
       {"connect 10.0.0.5:22 via SOCKS5 (IPv4)", "close 10.0.0.5:22 -"}},
      {"socks5 bind",
       kSocks5Greeting + bytes({5, 2, 0, 1}),
       true,
       kSocks5Ack + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
       "unsupported SOCKS command 0x2",
       {},
       "",
       {}},
      {"socks5 udp associate",
       kSocks5Greeting + bytes({5, 3, 0, 1}),
       true,
       kSocks5Ack + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}),
       "unsupported SOCKS command 0x3",
       {},
       "",
       {}},
      {"socks5 address type 2",
       kSocks5Greeting + bytes({5, 1, 0, 2}),
       true,
       kSocks5Ack + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}),
       "unsupported address type 0x2",
       {},
       "",
       {}},
      {"socks5 version 4 in request",
       kSocks5Greeting + bytes({4, 1, 0, 1}),
       true,
       kSocks5Ack,
       "unexpected SOCKS version 0x4",
       {},
       "",
       {}},
      {"socks5 empty host name",
       kSocks5Greeting + bytes({5, 1, 0, 3, 0, 1, 0xBB}),
       true,
       kSocks5Ack + bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       "",
       {":443"},
       "",
       {"connect :443 via SOCKS5h (hostname)", "close :443 -"}},
      {"socks5 host name",
       kSocks5Greeting + bytes({5, 1, 0, 3, 4}) + "host" + bytes({0, 80}),
       true,
       kSocks5Ack + bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       "",
       {"host:80"},
       "",
       {"connect host:80 via SOCKS5h (hostname)", "close host:80 -"}},
      {"socks5 ipv6",
       kSocks5Greeting + bytes({5, 1, 0, 4}) + v6 + bytes({1, 0xBB}),
       true,
       kSocks5Ack + bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}),
       "",
       {"2001:db8::1:443"},
       "",
       {"connect [2001:db8::1]:443 via SOCKS5 (IPv6)", "close [2001:db8::1]:443 -"}},
      {"socks5 cut in the port",
       kSocks5Greeting + bytes({5, 1, 0, 1, 1, 2, 3, 4, 0}),
       true,
       kSocks5Ack,
       "read port: early eof",
       {},
       "",
       {}},
      {"tls client hello", bytes({0x16, 3, 1}), true, "", "Unknown protocol version 0x16", {}, "", {}},
      {"silent client", "", true, "", "", {}, "", {}},
  };
  for (const auto& c : cases) {
    RecordedExchange ex = run_exchange(c.input, c.open_ok);
    // Compares whole strings, length included, so a reply that is cut short or followed by extra
    // bytes fails even where the difference is a NUL.
    EXPECT_EQ(ex.written, c.reply) << c.name;
    EXPECT_EQ(ex.result, c.result) << c.name;
    EXPECT_EQ(ex.opened, c.opened) << c.name;
    EXPECT_EQ(ex.relayed, c.relayed) << c.name;
    // The order counts as well: connect comes first, then close or fail. IPv6 targets have
    // brackets here, unlike in the list of opens.
    EXPECT_EQ(ex.events, c.events) << c.name;
  }
}

// The HTTP counterpart of SocksCase. It leaves out the events and adds the upstream bytes, because
// a forwarded request is rewritten on its way to the server.
struct HttpCase {
  const char* name;
  std::string input;
  bool open_ok;
  // Empty for a forwarded request that succeeds, since the proxy adds no answer of its own there;
  // a CONNECT gets its 200 from the proxy.
  std::string reply;
  std::string result;
  std::vector<std::string> opened;
  std::string upstream;  // what was sent on through the channel before the relay
  std::string relayed;
};

TEST(HttpProxy, RequestLinesAndHeaders) {
  // The longer 400 answer, expected where the request line splits properly but its target has no
  // supported form. A line that can't be split, such as GETX, gets the short 400 instead.
  const std::string bad_uri = std::string(kExplanatoryBadRequest);
  // "Connection: close" takes the place of the client's own Connection header, so it stands before
  // Content-Length in the hop headers row, and is appended at the end where the client sent none.
  // The length limit leaves out the line ending: "G" and 8191 more characters make 8192 and reach
  // the parser, one more fails while reading. The protocol is picked by the first byte, so a lower
  // case "get" is reported as version 0x67, the code of 'g'.
  const HttpCase cases[] = {
      {"connect",
       "CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\nTLS",
       true,
       "HTTP/1.1 200 Connection Established\r\n\r\n",
       "",
       {"host:443"},
       "",
       "TLS"},
      {"connect ipv6",
       "CONNECT [2001:db8::1]:443 HTTP/1.1\r\n\r\n",
       true,
       "HTTP/1.1 200 Connection Established\r\n\r\n",
       "",
       {"2001:db8::1:443"},
       "",
       ""},
      {"connect without port", "CONNECT host HTTP/1.1\r\n\r\n", true, "", "http connect: bad target host", {}, "", ""},
      {"connect refused",
       "CONNECT host:22 HTTP/1.1\r\n\r\n",
       false,
       "HTTP/1.1 502 Bad Gateway\r\n\r\n",
       "direct-tcpip host:22 failed: open refused",
       {"host:22"},
       "",
       ""},
      {"connect headers too long",
       "CONNECT host:22 HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\nY: " + std::string(9000, 'b') + "\r\n\r\n",
       true,
       "",
       "http connect headers: http headers too long",
       {},
       "",
       ""},
      {"get absolute",
       "GET http://user:pw@web:8080/a?b=1 HTTP/1.0\r\nHost: web:8080\r\nBody-Length: 1\r\n\r\nX",
       true,
       "",
       "",
       {"web:8080"},
       "GET /a?b=1 HTTP/1.1\r\nHost: web:8080\r\nBody-Length: 1\r\nConnection: close\r\n\r\n",
       "X"},
      {"scheme in capitals, no path",
       "GET HTTP://web HTTP/1.1\r\n\r\n",
       true,
       "",
       "",
       {"web:80"},
       "GET / HTTP/1.1\r\nConnection: close\r\n\r\n",
       ""},
      {"hop headers",
       "POST http://web/x HTTP/1.1\r\nProxy-Authorization: Basic x\r\nProxy-Connection: keep-alive\r\n"
       "Keep-Alive: 5\r\nConnection: keep-alive\r\nUpgrade: h2c\r\nTE: trailers\r\nContent-Length: 0\r\n\r\n",
       true,
       "",
       "",
       {"web:80"},
       "POST /x HTTP/1.1\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
       ""},
      {"header not utf-8",
       "GET http://web/ HTTP/1.1\r\nX-Bad: \xff\r\nX-Good: 1\r\n\r\n",
       true,
       "",
       "",
       {"web:80"},
       "GET / HTTP/1.1\r\nX-Good: 1\r\nConnection: close\r\n\r\n",
       ""},
      // A TLS client asks with CONNECT; an https:// request would go on in plain text to a TLS port.
      {"https absolute",
       "GET https://web/ HTTP/1.1\r\n\r\n",
       true,
       bad_uri,
       "http: unsupported URI form https://web/",
       {},
       "",
       ""},
      {"ftp", "GET ftp://web/ HTTP/1.1\r\n\r\n", true, bad_uri, "http: unsupported URI form ftp://web/", {}, "", ""},
      {"origin form", "GET / HTTP/1.1\r\n\r\n", true, bad_uri, "http: unsupported URI form /", {}, "", ""},
      {"mixed-case connect",
       "Connect host:443 HTTP/1.1\r\n\r\n",
       true,
       bad_uri,
       "http: unsupported URI form host:443",
       {},
       "",
       ""},
      {"single word",
       "GETX\r\n",
       true,
       "HTTP/1.1 400 Bad Request\r\n\r\n",
       "http: malformed request line GETX",
       {},
       "",
       ""},
      {"forward refused",
       "GET http://web/ HTTP/1.1\r\n\r\n",
       false,
       "HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n",
       "direct-tcpip web:80 failed: open refused",
       {"web:80"},
       "",
       ""},
      {"line of 8192",
       "G" + std::string(8191, 'x') + "\r\n",
       true,
       "HTTP/1.1 400 Bad Request\r\n\r\n",
       "http: malformed request line G" + std::string(8191, 'x'),
       {},
       "",
       ""},
      {"line of 8193",
       "G" + std::string(8192, 'x') + "\r\n",
       true,
       "",
       "http read req-line: http line too long",
       {},
       "",
       ""},
      {"head cut short",
       "GET http://web/ HTTP/1.1\r\nHost: w",
       true,
       "",
       "http headers: early eof",
       {"web:80"},
       "",
       ""},
      {"lower case method", "get http://web/ HTTP/1.1\r\n\r\n", true, "", "Unknown protocol version 0x67", {}, "", ""},
  };
  for (const auto& c : cases) {
    RecordedExchange ex = run_exchange(c.input, c.open_ok);
    EXPECT_EQ(ex.written, c.reply) << c.name;
    EXPECT_EQ(ex.result, c.result) << c.name;
    // A failed header read ends before any channel open.
    std::vector<std::string> opened = c.result.starts_with("http headers") ? std::vector<std::string>{} : c.opened;
    EXPECT_EQ(ex.opened, opened) << c.name;
    // Empty for CONNECT, where nothing may reach the target ahead of the client's own bytes.
    EXPECT_EQ(ex.upstream, c.upstream) << c.name;
    // Bytes after the blank line that ends the head, such as "TLS" or "X", must still be in the
    // stream; a reader that took them along with the head would lose them for the target.
    EXPECT_EQ(ex.relayed, c.relayed) << c.name;
  }
}

TEST(HttpProxy, TargetParsers) {
  struct HostPortCase {
    const char* text;
    // An empty optional means the parser must refuse the text.
    std::optional<std::pair<std::string, int>> want;
  };
  // The last colon separates the port, so "::1:22" gives "::1" and 22 even without brackets. Outer
  // spaces and a plus sign are accepted, while 70000 is refused for exceeding 65535. An empty host
  // passes inside brackets but not as ":22".
  const HostPortCase host_ports[] = {
      {"h:1", std::pair<std::string, int>{"h", 1}},
      {" h:+22 ", std::pair<std::string, int>{"h", 22}},
      {"[::1]:22", std::pair<std::string, int>{"::1", 22}},
      {"::1:22", std::pair<std::string, int>{"::1", 22}},
      {"[]:22", std::pair<std::string, int>{"", 22}},
      {"h", std::nullopt},
      {":22", std::nullopt},
      {"h:", std::nullopt},
      {"h:70000", std::nullopt},
      {"[::1]22", std::nullopt},
      {"h:-1", std::nullopt},
  };
  for (const auto& c : host_ports) {
    auto got = parse_host_port(c.text);
    // ASSERT ends the test on a mismatch, which keeps the comparison below from dereferencing an
    // empty want.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(std::make_pair(got->host, int(got->port)), *c.want) << c.text;
    }
  }
  struct UriCase {
    const char* text;
    std::optional<std::tuple<std::string, int, std::string>> want;
  };
  using T = std::tuple<std::string, int, std::string>;
  // A missing port becomes 80 and a missing path "/", user information is dropped, and a fragment
  // stays in the path. Unlike in the host:port parser, empty brackets are refused here.
  const UriCase uris[] = {
      {"http://h/p?q#f", T{"h", 80, "/p?q#f"}},
      {"http://u@h:81", T{"h", 81, "/"}},
      {"http://[::1]/x", T{"::1", 80, "/x"}},
      {"http://[::1]:8080/x", T{"::1", 8080, "/x"}},
      {"http://[]/x", std::nullopt},
      {"http://[::1/x", std::nullopt},
      {"http://[::1]x/", std::nullopt},
      {"http://h:/", std::nullopt},
      {"http:///", std::nullopt},
      {"http://:80/", std::nullopt},
      {"https://h/", std::nullopt},
      {"h/p", std::nullopt},
  };
  for (const auto& c : uris) {
    auto got = split_absolute_uri(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(T(got->host, got->port, got->path), *c.want) << c.text;
    }
  }
}

// The message tells a sequence that the input cuts off from one that a wrong byte breaks, and
// counts the index from 0.
TEST(ProxyHandshake, Utf8Faults) {
  EXPECT_EQ(utf8_fault("plain"), std::nullopt);
  EXPECT_EQ(utf8_fault("\xc3\xa9"), std::nullopt);
  EXPECT_EQ(utf8_fault("ab\xff"), "invalid utf-8 sequence of 1 bytes from index 2");
  // 0xE2 announces three bytes and the text ends after two, so the sequence is incomplete; it
  // starts at index 1, after the 'a'.
  EXPECT_EQ(utf8_fault("a\xe2\x82"), "incomplete utf-8 byte sequence from index 1");
  // The same two bytes followed by 'z', which can't continue them, are invalid rather than
  // incomplete. The count of 2 covers the bytes before the 'z'.
  EXPECT_EQ(utf8_fault("\xe2\x82z"), "invalid utf-8 sequence of 2 bytes from index 0");
}

}  // namespace
}  // namespace tessaline::tunnel
