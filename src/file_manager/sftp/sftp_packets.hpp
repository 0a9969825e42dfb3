// The wire format of SFTP version 3 (draft-ietf-secsh-filexfer-02): every packet is a 32-bit
// length, a type byte and, for requests and their replies, a 32-bit request id; numbers are big
// endian, strings carry a 32-bit length. Attributes travel as a flag word followed by the fields
// it names. Nothing here does I/O, so the encoding is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::sftp {

inline constexpr std::uint32_t kProtocolVersion = 3;

enum PacketType : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kFsetstat = 10,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kReadlink = 19,
  kSymlink = 20,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenAppend = 0x04;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// Status codes.
inline constexpr std::uint32_t kStatusOk = 0;
inline constexpr std::uint32_t kStatusEof = 1;
inline constexpr std::uint32_t kStatusNoSuchFile = 2;
inline constexpr std::uint32_t kStatusPermissionDenied = 3;
inline constexpr std::uint32_t kStatusFailure = 4;
inline constexpr std::uint32_t kStatusOpUnsupported = 8;

// File-type bits of the permissions attribute (POSIX values).
inline constexpr std::uint32_t kTypeMask = 0xF000;
inline constexpr std::uint32_t kTypeDirectory = 0x4000;
inline constexpr std::uint32_t kTypeRegular = 0x8000;
inline constexpr std::uint32_t kTypeSymlink = 0xA000;

// The name of a status code as the page shows it ("No such file", "Permission denied", ...).
std::string status_name(std::uint32_t code);

struct FileAttrs {
  std::optional<std::uint64_t> size;
  // Owner and group travel as one pair: both present or both absent.
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint32_t> permissions;
  // Access and modification time travel as one pair too.
  std::optional<std::uint32_t> atime;
  std::optional<std::uint32_t> mtime;
  std::vector<std::pair<std::string, std::string>> extended;

  bool is_dir() const { return permissions && (*permissions & kTypeMask) == kTypeDirectory; }
  bool is_regular() const { return permissions && (*permissions & kTypeMask) == kTypeRegular; }
};

struct DirEntry {
  std::string name;
  std::string long_name;
  FileAttrs attrs;
};

// Builds one packet: the length is filled in by finish().
class PacketWriter {
 public:
  explicit PacketWriter(std::uint8_t type, std::size_t reserve = 64);
  PacketWriter(std::uint8_t type, std::uint32_t id, std::size_t reserve = 64);

  PacketWriter& u8(std::uint8_t v);
  PacketWriter& u32(std::uint32_t v);
  PacketWriter& u64(std::uint64_t v);
  PacketWriter& str(std::string_view s);
  PacketWriter& bytes(std::span<const std::uint8_t> s);  // as a string
  PacketWriter& attrs(const FileAttrs& a);
  std::vector<std::uint8_t> finish() &&;

 private:
  std::vector<std::uint8_t> b_;
};

// Reads the fields of one packet body; a read past the end sets failed() and yields zeros.
class PacketReader {
 public:
  explicit PacketReader(std::span<const std::uint8_t> body) : b_(body) {}

  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string str();
  // A string's bytes without a copy; valid while the packet lives.
  std::span<const std::uint8_t> str_view();
  FileAttrs attrs();
  bool failed() const { return failed_; }
  std::size_t remaining() const { return b_.size() - pos_; }

 private:
  bool take(std::size_t n);
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace tessaline::sftp
