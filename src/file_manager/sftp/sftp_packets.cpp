/*
 * Encodes SFTP packets field by field and decodes reply bodies the same way. PacketWriter appends
 * to one buffer whose first four bytes are kept for the length, so fields must be added in wire
 * order and finish() called last. PacketReader walks bytes it does not own and passes each read
 * through take(), which remembers the first failure, so a caller may read several fields and check
 * failed() once. Both sides share the attribute flags and must keep the same field order.
 */
#include "file_manager/sftp/sftp_packets.hpp"

#include <array>

namespace tessaline::sftp {

namespace {

constexpr std::uint32_t kAttrSize = 0x00000001;
constexpr std::uint32_t kAttrUidGid = 0x00000002;
constexpr std::uint32_t kAttrPermissions = 0x00000004;
constexpr std::uint32_t kAttrAcModTime = 0x00000008;
constexpr std::uint32_t kAttrExtended = 0x80000000;

}  // namespace

// The code is the index into the table: 3 gives "Permission denied", while 9 is past the end and
// gives "Unknown status 9".
std::string status_name(std::uint32_t code) {
  static const std::array<const char*, 9> kNames = {
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  if (code < kNames.size()) return kNames[code];
  return "Unknown status " + std::to_string(code);
}

PacketWriter::PacketWriter(std::uint8_t type, std::size_t reserve) {
  // The 9 extra bytes are the length (4), the type (1) and a request id (4).
  b_.reserve(reserve + 9);
  b_.resize(4);
  u8(type);
}

// With two arguments, their type picks the constructor: a 32-bit value is an id, a size_t is a
// reserve.
PacketWriter::PacketWriter(std::uint8_t type, std::uint32_t id, std::size_t reserve) : PacketWriter(type, reserve) {
  u32(id);
}

PacketWriter& PacketWriter::u8(std::uint8_t v) {
  b_.push_back(v);
  return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b_.push_back(static_cast<std::uint8_t>(v >> shift));
  return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

PacketWriter& PacketWriter::str(std::string_view s) {
  u32(static_cast<std::uint32_t>(s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}

PacketWriter& PacketWriter::bytes(std::span<const std::uint8_t> s) {
  u32(static_cast<std::uint32_t>(s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}

PacketWriter& PacketWriter::attrs(const FileAttrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  // A pair is sent only when both halves are set; a uid without a gid is left out.
  if (a.uid && a.gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime && a.mtime) flags |= kAttrAcModTime;
  if (!a.extended.empty()) flags |= kAttrExtended;
  u32(flags);
  if (flags & kAttrSize) u64(*a.size);
  if (flags & kAttrUidGid) u32(*a.uid).u32(*a.gid);
  if (flags & kAttrPermissions) u32(*a.permissions);
  if (flags & kAttrAcModTime) u32(*a.atime).u32(*a.mtime);
  if (flags & kAttrExtended) {
    u32(static_cast<std::uint32_t>(a.extended.size()));
    for (const auto& [k, v] : a.extended) str(k).str(v);
  }
  return *this;
}

std::vector<std::uint8_t> PacketWriter::finish() && {
  // The length does not count its own four bytes: an INIT packet of 9 bytes gets 00 00 00 05. The
  // buffer is moved out, so a writer is used once.
  auto len = static_cast<std::uint32_t>(b_.size() - 4);
  for (int i = 0; i < 4; ++i) b_[i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
  return std::move(b_);
}

bool PacketReader::take(std::size_t n) {
  // pos_ never passes the end, so this subtraction cannot wrap, whereas pos_ + n might.
  if (failed_ || b_.size() - pos_ < n) {
    failed_ = true;
    return false;
  }
  return true;
}

std::uint8_t PacketReader::u8() {
  if (!take(1)) return 0;
  return b_[pos_++];
}

std::uint32_t PacketReader::u32() {
  if (!take(4)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | b_[pos_++];
  return v;
}

std::uint64_t PacketReader::u64() {
  // Two statements fix the order of the reads, which a single expression would not.
  std::uint64_t hi = u32();
  std::uint64_t lo = u32();
  return (hi << 32) | lo;
}

std::span<const std::uint8_t> PacketReader::str_view() {
  std::uint32_t n = u32();
  // If the length itself could not be read, n is 0 but take() still fails.
  if (!take(n)) return {};
  auto s = b_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string PacketReader::str() {
  auto s = str_view();
  return std::string(s.begin(), s.end());
}

FileAttrs PacketReader::attrs() {
  FileAttrs a;
  std::uint32_t flags = u32();
  if (flags & kAttrSize) a.size = u64();
  if (flags & kAttrUidGid) {
    a.uid = u32();
    a.gid = u32();
  }
  if (flags & kAttrPermissions) a.permissions = u32();
  if (flags & kAttrAcModTime) {
    a.atime = u32();
    a.mtime = u32();
  }
  if (flags & kAttrExtended) {
    std::uint32_t n = u32();
    // Stops at the first failed read, whatever count was claimed; the last pair may then be
    // incomplete, so callers check failed().
    for (std::uint32_t i = 0; i < n && !failed_; ++i) {
      std::string k = str();
      std::string v = str();
      a.extended.emplace_back(std::move(k), std::move(v));
    }
  }
  return a;
}

}  // namespace tessaline::sftp
