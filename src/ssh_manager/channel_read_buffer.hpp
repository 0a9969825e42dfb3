// The buffer a connection's owner reads channel data into. A window top-up read asks libssh for
// the whole receive window (8 MiB) so that libssh grows the window to it, and may take that much
// when the reader fell behind; every other read takes one block. So the buffer is as large as the
// window, but only what reads wrote is ever resident: its pages are mapped untouched (nothing is
// zero-filled here), and what a large read used beyond the first block is handed back to the
// system once it was copied out. A connection that only types and prints costs one block.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaline::ssh {

class ChannelReadBuffer {
 public:
  // `size` bytes, of which the first `kept` stay resident once used (the everyday read's size).
  ChannelReadBuffer(std::size_t size, std::size_t kept) : size_(size), kept_(std::min(round_to_page(kept), size)) {
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      // Plain heap memory, not zero-filled either; only its pages are not handed back.
      fallback_.reset(new std::uint8_t[size_]);
      data_ = fallback_.get();
    } else {
      data_ = static_cast<std::uint8_t*>(p);
    }
  }
  ~ChannelReadBuffer() {
    if (!fallback_) ::munmap(data_, size_);
  }
  ChannelReadBuffer(const ChannelReadBuffer&) = delete;
  ChannelReadBuffer& operator=(const ChannelReadBuffer&) = delete;

  std::uint8_t* data() { return data_; }
  std::size_t size() const { return size_; }

  // A read of `used` bytes has been copied out: the pages it wrote beyond the kept part go back to
  // the system, which maps them afresh (as zero pages) if a later read needs them again.
  void release_after(std::size_t used) {
    if (fallback_ || used <= kept_) return;
    const std::size_t end = std::min(round_to_page(used), size_);
    if (end <= kept_) return;
    ::madvise(data_ + kept_, end - kept_, MADV_DONTNEED);
  }

 private:
  static std::size_t round_to_page(std::size_t n) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
  }

  std::size_t size_;
  std::size_t kept_;
  std::uint8_t* data_ = nullptr;
  std::unique_ptr<std::uint8_t[]> fallback_;
};

}  // namespace tessaline::ssh
