// The one copy loop of every byte stream between a local and a remote file (transfers, folder
// transfers, the drag-out and live-edit copies, the mirror): read one chunk into the caller's
// buffer, hand all of it to the sink, count it, and look at the cancel before the next read. Only
// one operation is outstanding at a time; the SFTP client reads ahead and writes behind underneath
// within its window, so the network stays busy without changing what lands or what is reported.
//
// A source has `read(span) -> awaitable<expected<size_t, E>>` (0 at its end); a sink has
// `write_all(span)` or `write(span)` that takes every byte, `-> awaitable<expected<void, E>>`; E is
// a text or an SFTP error. Opening and finishing both ends stay with the caller, which words the
// outcome in its own texts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "file_manager/sftp/sftp_client.hpp"
#include "lib/runtime.hpp"

namespace tessaline::file_manager {

enum class CopyEnd {
  Finished,     // the source answered 0: every byte is in the sink
  Cancelled,    // the cancel was seen before a read
  ReadFailed,   // the source refused a read
  WriteFailed,  // the sink refused a chunk (or took none of it)
};

struct CopyOutcome {
  CopyEnd end = CopyEnd::Finished;
  std::string error;        // the refusing call's own text, for ReadFailed and WriteFailed
  std::uint64_t bytes = 0;  // bytes this copy handed to the sink
  bool finished() const { return end == CopyEnd::Finished; }
};

struct CopyControl {
  std::span<std::uint8_t> buffer;             // one buffer for every chunk; its size bounds each read
  std::function<bool()> cancelled;            // looked at before every read; none: never cancelled
  std::function<void(std::size_t)> on_chunk;  // after every chunk the sink took, with its size
};

inline const std::string& copy_error_text(const std::string& error) { return error; }
inline const std::string& copy_error_text(const sftp::SftpError& error) { return error.text; }

// A sink that keeps the bytes in memory, refusing with `too_large` past `ceiling` bytes.
class MemorySink {
 public:
  MemorySink(std::string& out, std::size_t ceiling, std::string too_large)
      : out_(out), ceiling_(ceiling), too_large_(std::move(too_large)) {}
  asio::awaitable<std::expected<void, std::string>> write_all(std::span<const std::uint8_t> data) {
    if (out_.size() + data.size() > ceiling_) co_return std::unexpected(too_large_);
    out_.append(reinterpret_cast<const char*>(data.data()), data.size());
    co_return std::expected<void, std::string>{};
  }

 private:
  std::string& out_;
  std::size_t ceiling_;
  std::string too_large_;
};

template <class Sink>
auto write_chunk(Sink& sink, std::span<const std::uint8_t> chunk) {
  if constexpr (requires { sink.write_all(chunk); })
    return sink.write_all(chunk);
  else
    return sink.write(chunk);
}

template <class Source, class Sink>
asio::awaitable<CopyOutcome> copy_stream(Source& source, Sink& sink, CopyControl control) {
  CopyOutcome out;
  for (;;) {
    if (control.cancelled && control.cancelled()) {
      out.end = CopyEnd::Cancelled;
      co_return out;
    }
    auto n = co_await source.read(control.buffer);
    if (!n) {
      out.end = CopyEnd::ReadFailed;
      out.error = copy_error_text(n.error());
      co_return out;
    }
    if (*n == 0) co_return out;
    auto written = co_await write_chunk(sink, std::span<const std::uint8_t>(control.buffer.data(), *n));
    if (!written) {
      out.end = CopyEnd::WriteFailed;
      out.error = copy_error_text(written.error());
      co_return out;
    }
    out.bytes += *n;
    if (control.on_chunk) control.on_chunk(*n);
  }
}

}  // namespace tessaline::file_manager
