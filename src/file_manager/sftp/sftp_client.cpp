/*
 * Speaks SFTP version 3 as a client: it performs the version handshake on a byte stream, then
 * turns file operations into request packets and decodes their replies. create() reads the version
 * reply itself, hands the stream to the shared ClientCore and asks for the server's limits before
 * a caller gets the client. After that an operation takes an id, builds a packet with it, sends it
 * through the core and waits for the reply to that id. Opening calls also count against a handle
 * counter in the core, taken before the request goes out and given back on failure or close.
 */
#include "file_manager/sftp/sftp_client.hpp"

#include <algorithm>

#include "file_manager/sftp/client_core.hpp"
#include "lib/own_strand.hpp"

namespace tessaline::sftp {

namespace {

// These names serve twice, to look up what the server announced and as the first string of the
// EXTENDED request, so they must match the server's spelling byte for byte.
constexpr const char* kLimitsExtension = "limits@openssh.com";
constexpr const char* kPosixRenameExtension = "posix-rename@openssh.com";
constexpr const char* kStatvfsExtension = "statvfs@openssh.com";
// Room a WRITE packet needs besides its data (type, id, handle, offset, length).
constexpr std::uint64_t kWriteOverhead = 1024;

using VersionResult = std::expected<std::pair<Reply, std::vector<std::uint8_t>>, std::string>;

constexpr std::size_t kShownTextBytes = 60;

// Bytes from 0x80 up count as text because a greeting may be UTF-8.
bool is_text_byte(std::uint8_t b) {
  return (b >= 0x20 && b < 0x7f) || b == '\t' || b == '\r' || b == '\n' || b >= 0x80;
}

// What the stream held instead of the version reply. An account whose shell start-up files print
// to non-interactive sessions (a greeting, a banner, an "echo" in .bashrc) puts that text ahead of
// the SFTP server's first packet, and the text read as a packet length is garbage; the message
// says so and shows how the text begins, so the user knows which file to mend.
std::string unexpected_version_reply(const std::vector<std::uint8_t>& buf) {
  std::string text = "Unexpected packet";
  // A real packet length such as 00 00 00 1d starts with zero bytes, which are not text, so a
  // well-framed packet of the wrong type gets the bare message.
  if (buf.size() < 4 || !std::all_of(buf.begin(), buf.begin() + 4, is_text_byte)) return text;
  std::string shown;
  for (std::uint8_t b : buf) {
    if (b == '\r' || b == '\n') {
      if (!shown.empty()) break;
      continue;
    }
    if (!is_text_byte(b) || shown.size() >= kShownTextBytes) break;
    shown += b == '\t' ? ' ' : b >= 0x80 ? '?' : static_cast<char>(b);
  }
  text += ": the server sent text before the SFTP version";
  if (!shown.empty()) text += " (\"" + shown + "\")";
  text += "; a login script of the account prints to non-interactive sessions";
  return text;
}

// Reads from the stream until the first whole packet, which must be the version reply.
asio::awaitable<VersionResult> read_version(std::shared_ptr<SftpTransport> transport) {
  std::vector<std::uint8_t> buf;
  for (;;) {
    if (buf.size() >= 4) {
      std::size_t len = (std::size_t{buf[0]} << 24) | (std::size_t{buf[1]} << 16) | (std::size_t{buf[2]} << 8) | buf[3];
      // The lower bound guarantees a type byte at buf[4] and keeps the body range below from
      // running backwards. Text fails here when its letters make too large a length: "Welc" reads
      // as 1466264675.
      if (len < 1 || len > kMaxIncomingPacket) co_return std::unexpected(unexpected_version_reply(buf));
      if (buf.size() - 4 >= len) {
        if (buf[4] != kVersion) co_return std::unexpected(unexpected_version_reply(buf));
        // The length counts the type byte and the body but not itself. With a length of 5 the body
        // is buf[5] to buf[8], and 9 bytes leave the buffer; what remains already belongs to the
        // next packet and is returned along with the reply.
        Reply r{buf[4], std::vector<std::uint8_t>(buf.begin() + 5, buf.begin() + 4 + static_cast<std::ptrdiff_t>(len))};
        buf.erase(buf.begin(), buf.begin() + 4 + static_cast<std::ptrdiff_t>(len));
        co_return std::pair{std::move(r), std::move(buf)};
      }
    }
    auto chunk = co_await transport->read();
    if (!chunk) co_return std::unexpected(std::string("I/O: connection closed"));
    buf.insert(buf.end(), chunk->begin(), chunk->end());
  }
}

// Races the read against a timer; whichever ends first cancels the other. An empty optional means
// the time ran out, while a failed read comes back as an error inside the optional.
asio::awaitable<std::optional<VersionResult>> read_version_for(std::shared_ptr<SftpTransport> transport,
                                                               std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto r = co_await run_on_own_strand(read_version(transport) || sleep_for(limit));
  if (r.index() == 0) co_return std::optional<VersionResult>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

// Picks the data size of one READ or WRITE: the preferred size, lowered to what the server allows.
// A limit of 0 means none was given. A packet limit of 34000 leaves at most 34000 - 1024 = 32976
// bytes of data, and one of 1024 or less is ignored, as the subtraction would wrap or leave
// nothing.
std::uint32_t request_size(std::uint64_t limit, std::uint64_t packet_limit) {
  std::uint64_t size = kPreferredRequestSize;
  if (limit > 0) size = std::min(size, limit);
  if (packet_limit > kWriteOverhead) size = std::min(size, packet_limit - kWriteOverhead);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(size, 1));
}

// A request whose reply is a HANDLE, counted against the open-handle limit.
struct HandleSlot {
  // A plain pointer, so whoever holds the slot must keep the core alive until the slot is gone.
  ClientCore* core;
  // Cleared when the count passes to another owner; otherwise the destructor gives it back on
  // whichever path the scope is left.
  bool held = true;
  ~HandleSlot() {
    if (held) core->handles.fetch_sub(1);
  }
};

// Adds first and checks the old value, so two threads cannot both take the last slot. With a limit
// of 10 and 9 handles held, the first caller sees 9 and passes, the second sees 10 and undoes its
// own addition. On false nothing is held, so no HandleSlot may be made.
bool take_handle_slot(ClientCore& core) {
  std::uint64_t max = core.limits.max_open_handles;
  std::size_t now = core.handles.fetch_add(1);
  if (max > 0 && now >= max) {
    core.handles.fetch_sub(1);
    return false;
  }
  return true;
}

// Tells three failures apart: no reply at all, whose error is passed on; a reply of another type,
// usually a refusal, which reply_error turns into an error; and a HANDLE whose string is cut
// short. The handle is opaque bytes and is sent back unchanged.
SftpResult<std::string> handle_of(const SftpResult<Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type != kHandle) return std::unexpected(reply_error(*r));
  PacketReader in(r->body);
  std::string h = in.str();
  if (in.failed()) return std::unexpected(unexpected_packet());
  return h;
}

SftpResult<FileAttrs> attrs_of(const SftpResult<Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type != kAttrs) return std::unexpected(reply_error(*r));
  PacketReader in(r->body);
  FileAttrs a = in.attrs();
  if (in.failed()) return std::unexpected(unexpected_packet());
  return a;
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<SftpClient>, std::string>> SftpClient::create(
    std::shared_ptr<SftpTransport> transport, asio::any_io_executor ex) {
  auto core = std::make_shared<ClientCore>(transport, ex);
  // INIT has no request id, so the constructor without one is used. u32() returns a reference into
  // the temporary writer; plain auto copies it, where a reference would dangle.
  auto init = PacketWriter(kInit).u32(kProtocolVersion);
  auto sent = co_await transport->write(std::move(init).finish());
  if (!sent) {
    transport->close();
    co_return std::unexpected("I/O: " + sent.error());
  }
  auto version = co_await read_version_for(transport, kRequestTimeout);
  // Two layers are checked: an empty optional is the timeout, an error inside it is a failed or
  // unexpected read.
  if (!version || !*version) {
    transport->close();
    co_return std::unexpected(version ? version->error() : std::string("Timeout"));
  }
  auto& [reply, rest] = **version;
  // The version reply has no request id: its body starts with the version number.
  PacketReader in(reply.body);
  core->version = in.u32();
  // The rest of the body is name and data pairs up to its end. A pair that is cut short is not
  // stored and ends the loop without failing the connection.
  while (!in.failed() && in.remaining() > 0) {
    std::string name = in.str();
    std::string data = in.str();
    if (!in.failed()) core->extensions.emplace(std::move(name), std::move(data));
  }
  // Bytes read beyond the version reply have already left the transport, so the core must get
  // them; without them its packet boundaries would be wrong from the start.
  core->start(std::move(rest));
  // From here on an early return drops the last reference to the client, whose destructor shuts
  // the core down, so the error paths below do not close the transport themselves.
  auto client = std::make_shared<SftpClient>(core);
  if (client->has_extension(kLimitsExtension)) {
    std::uint32_t id = core->next_id();
    PacketWriter w(kExtended, id);
    w.str(kLimitsExtension);
    auto r = co_await client->request(std::move(w), id);
    if (!r) co_return std::unexpected(r.error().text);
    if (r->type != kExtendedReply) co_return std::unexpected(reply_error(*r).text);
    PacketReader l(r->body);
    // The four numbers are read in wire order. One check after them is enough because a failed
    // reader stays failed, and the request sizes are derived only once it has passed.
    core->limits.max_packet = l.u64();
    core->limits.max_read = l.u64();
    core->limits.max_write = l.u64();
    core->limits.max_open_handles = l.u64();
    if (l.failed()) co_return std::unexpected(unexpected_packet().text);
    core->read_size = request_size(core->limits.max_read, core->limits.max_packet);
    core->write_size = request_size(core->limits.max_write, core->limits.max_packet);
  }
  co_return client;
}

SftpClient::SftpClient(std::shared_ptr<ClientCore> core) : core_(std::move(core)) {}
// Open files share the core and may outlive the client, so it is shut down here rather than left
// to its last owner.
SftpClient::~SftpClient() { core_->shutdown("client closed"); }

std::uint32_t SftpClient::server_version() const { return core_->version; }
bool SftpClient::has_extension(std::string_view name) const { return core_->extensions.contains(std::string(name)); }
const SftpLimits& SftpClient::limits() const { return core_->limits; }
std::size_t SftpClient::open_handles() const { return core_->handles.load(); }
std::uint32_t SftpClient::read_request_size() const { return core_->read_size; }
std::uint32_t SftpClient::write_request_size() const { return core_->write_size; }
std::uint32_t SftpClient::next_id() { return core_->next_id(); }

// The id must be the one already written into the packet, since the reply is matched to its waiter
// by it.
asio::awaitable<SftpResult<Reply>> SftpClient::request(PacketWriter packet, std::uint32_t id) {
  auto ch = core_->send(std::move(packet).finish(), id);
  co_return co_await await_reply(std::move(ch));
}

namespace {

// A request of one path (or two) and nothing else.
PacketWriter path_request(std::uint8_t type, std::uint32_t id, const std::string& path) {
  // The writer adds 9 bytes to this for length, type and id. A path of 10 bytes reserves 27 and
  // fills 23, so the packet is built without growing the buffer. Handles travel as strings too, so
  // READDIR and CLOSE also use this.
  PacketWriter w(type, id, path.size() + 8);
  w.str(path);
  return w;
}

}  // namespace

asio::awaitable<SftpResult<std::string>> SftpClient::realpath(std::string path) {
  std::uint32_t id = next_id();
  auto w = path_request(kRealpath, id, path);
  auto r = co_await request(std::move(w), id);
  if (!r) co_return std::unexpected(r.error());
  if (r->type != kName) co_return std::unexpected(reply_error(*r));
  PacketReader in(r->body);
  std::uint32_t count = in.u32();
  if (in.failed()) co_return std::unexpected(unexpected_packet());
  // A NAME reply may be well formed and still hold no name, so that case gets its own error.
  // Otherwise the first name is the answer and the fields after it are not read.
  if (count == 0) co_return std::unexpected(SftpError{std::nullopt, "no file"});
  std::string name = in.str();
  if (in.failed()) co_return std::unexpected(unexpected_packet());
  co_return name;
}

asio::awaitable<SftpResult<FileAttrs>> SftpClient::stat(std::string path) {
  auto sent = start_stat(path);
  co_return co_await finish_stat(std::move(sent));
}

// An ordinary function, not a coroutine: the packet is queued before it returns. The path is
// copied into the packet by then, so a reference is enough.
std::shared_ptr<ReplySlot> SftpClient::start_stat(const std::string& path) {
  std::uint32_t id = next_id();
  auto w = path_request(kStat, id, path);
  return core_->send(std::move(w).finish(), id);
}

asio::awaitable<SftpResult<FileAttrs>> SftpClient::finish_stat(std::shared_ptr<ReplySlot> sent) {
  auto r = co_await await_reply(std::move(sent));
  co_return attrs_of(r);
}

asio::awaitable<SftpResult<FileAttrs>> SftpClient::lstat(std::string path) {
  std::uint32_t id = next_id();
  auto w = path_request(kLstat, id, path);
  auto r = co_await request(std::move(w), id);
  co_return attrs_of(r);
}

asio::awaitable<SftpResult<void>> SftpClient::setstat(std::string path, FileAttrs attrs) {
  std::uint32_t id = next_id();
  auto w = path_request(kSetstat, id, path);
  w.attrs(attrs);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> SftpClient::mkdir(std::string path, FileAttrs attrs) {
  std::uint32_t id = next_id();
  auto w = path_request(kMkdir, id, path);
  w.attrs(attrs);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> SftpClient::rmdir(std::string path) {
  std::uint32_t id = next_id();
  auto w = path_request(kRmdir, id, path);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> SftpClient::remove(std::string path) {
  std::uint32_t id = next_id();
  auto w = path_request(kRemove, id, path);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> SftpClient::rename(std::string from, std::string to) {
  std::uint32_t id = next_id();
  auto w = path_request(kRename, id, from);
  w.str(to);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<void>> SftpClient::posix_rename(std::string from, std::string to) {
  // Fails without a round trip, using the status code a server gives for an unsupported operation,
  // so callers can handle both cases alike.
  if (!has_extension(kPosixRenameExtension))
    co_return std::unexpected(SftpError{kStatusOpUnsupported, status_name(kStatusOpUnsupported) + ": posix-rename"});
  std::uint32_t id = next_id();
  PacketWriter w(kExtended, id);
  w.str(kPosixRenameExtension).str(from).str(to);
  auto r = co_await request(std::move(w), id);
  co_return expect_ok(r);
}

asio::awaitable<SftpResult<StatVfs>> SftpClient::statvfs(std::string path) {
  if (!has_extension(kStatvfsExtension))
    co_return std::unexpected(SftpError{kStatusOpUnsupported, status_name(kStatusOpUnsupported) + ": statvfs"});
  std::uint32_t id = next_id();
  PacketWriter w(kExtended, id);
  w.str(kStatvfsExtension).str(path);
  auto r = co_await request(std::move(w), id);
  if (!r) co_return std::unexpected(r.error());
  if (r->type != kExtendedReply) co_return std::unexpected(reply_error(*r));
  PacketReader in(r->body);
  StatVfs v;
  // The order of this list is the order of the fields on the wire; moving an entry would put
  // values into the wrong members without any error.
  for (std::uint64_t* f : {&v.bsize, &v.frsize, &v.blocks, &v.bfree, &v.bavail, &v.files, &v.ffree, &v.favail, &v.fsid,
                           &v.flag, &v.namemax})
    *f = in.u64();
  if (in.failed()) co_return std::unexpected(unexpected_packet());
  co_return v;
}

namespace {

// One listing is held whole in memory: a server that answers READDIR without end stops here.
constexpr std::size_t kMaxListingEntries = 200000;
// Replies that carry no entry count too, so a server that keeps sending empty ones also stops.
constexpr std::size_t kMaxListingReplies = kMaxListingEntries;
// The names a listing holds: each entry may be as long as a packet, so the count alone does not
// bound them.
constexpr std::size_t kMaxListingBytes = 64u << 20;
constexpr std::size_t kMebibyte = 1u << 20;

SftpError too_many_entries() {
  return SftpError{std::nullopt, "Too many entries: a folder listing stops at " + std::to_string(kMaxListingEntries)};
}

// The number shown follows the constant: 67108864 / 1048576 gives "64 MiB".
SftpError too_many_bytes() {
  return SftpError{std::nullopt, "Too many entries: a folder listing stops at " +
                                     std::to_string(kMaxListingBytes / kMebibyte) + " MiB of names"};
}

}  // namespace

// Opens the folder, then sends READDIR one at a time, each reply bringing a batch of entries,
// until the server answers with the end-of-file status. Once the handle is open, the loop is left
// by break and not by return, so the handle is closed after a failure too. A failure discards the
// entries gathered so far.
asio::awaitable<SftpResult<std::vector<DirEntry>>> SftpClient::read_dir(std::string path) {
  if (!take_handle_slot(*core_))
    co_return std::unexpected(SftpError{std::nullopt, "Limit exceeded: Handle limit reached"});
  HandleSlot slot{core_.get()};
  std::uint32_t id = next_id();
  auto opendir = path_request(kOpendir, id, path);
  auto opened = co_await request(std::move(opendir), id);
  auto handle = handle_of(opened);
  if (!handle) co_return std::unexpected(handle.error());
  std::vector<DirEntry> entries;
  std::size_t name_bytes = 0;
  std::optional<SftpError> failure;
  for (std::size_t replies = 0;; ++replies) {
    if (replies >= kMaxListingReplies) {
      failure = too_many_entries();
      break;
    }
    id = next_id();
    auto readdir = path_request(kReaddir, id, *handle);
    auto r = co_await request(std::move(readdir), id);
    if (!r) {
      failure = r.error();
      break;
    }
    if (r->type == kStatus) {
      auto err = reply_error(*r);
      // End of file is the normal end of a listing; another status is a real failure.
      if (err.status != kStatusEof) failure = err;
      break;
    }
    if (r->type != kName) {
      failure = unexpected_packet();
      break;
    }
    PacketReader in(r->body);
    std::uint32_t count = in.u32();
    // The count is the server's claim, so nothing is reserved from it, and the loop ends when the
    // body runs out however large the count is.
    for (std::uint32_t i = 0; i < count && !in.failed(); ++i) {
      DirEntry e;
      e.name = in.str();
      e.long_name = in.str();
      e.attrs = in.attrs();
      if (in.failed()) break;
      name_bytes += e.name.size() + e.long_name.size();
      entries.push_back(std::move(e));
    }
    // Checked after a whole reply, so the list may pass the limit by one reply's entries before it
    // stops. Both limits come before the malformed-packet check and win when both apply.
    if (entries.size() > kMaxListingEntries) {
      failure = too_many_entries();
      break;
    }
    if (name_bytes > kMaxListingBytes) {
      failure = too_many_bytes();
      break;
    }
    if (in.failed()) {
      failure = unexpected_packet();
      break;
    }
  }
  // The reply is awaited but its result ignored, as the entries are already complete or the
  // failure known. Waiting also keeps the slot counted until the server has answered the close.
  id = next_id();
  auto close = path_request(kClose, id, *handle);
  (void)co_await request(std::move(close), id);
  if (failure) co_return std::unexpected(*failure);
  co_return entries;
}

asio::awaitable<SftpResult<std::shared_ptr<RemoteFile>>> SftpClient::open(std::string path, std::uint32_t flags,
                                                                          FileAttrs attrs) {
  auto started = start_open(path, flags, attrs);
  co_return co_await finish_open(std::move(started));
}

SftpClient::OpenStarted SftpClient::start_open(const std::string& path, std::uint32_t flags, FileAttrs attrs) {
  // The slot taken here stays counted while the request is in flight, and finish_open takes charge
  // of it. A refusal has no reply and holds no slot.
  if (!take_handle_slot(*core_)) return {nullptr, SftpError{std::nullopt, "Limit exceeded: handle limit reached"}};
  std::uint32_t id = next_id();
  auto w = path_request(kOpen, id, path);
  w.u32(flags).attrs(attrs);
  return {core_->send(std::move(w).finish(), id), std::nullopt};
}

asio::awaitable<SftpResult<std::shared_ptr<RemoteFile>>> SftpClient::finish_open(OpenStarted started) {
  // Must come before the HandleSlot below: a refused start took no slot, and giving one back would
  // make the counter too low.
  if (!started.reply) co_return std::unexpected(started.refused.value_or(SftpError{}));
  HandleSlot slot{core_.get()};
  auto opened = co_await await_reply(std::move(started.reply));
  auto handle = handle_of(opened);
  if (!handle) co_return std::unexpected(handle.error());
  slot.held = false;  // the file gives the slot back when it closes
  co_return std::make_shared<RemoteFile>(core_, std::move(*handle));
}

}  // namespace tessaline::sftp
