// The two steps every transfer takes per file, one for each direction: sending a local source to
// a remote file and receiving a remote file into its local end. Each step tells where it stopped
// short with the refusing call's own text; the single-file and folder transfers word that in
// their own answers and events.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "file_manager/download_target.hpp"
#include "file_manager/sftp/sftp_client.hpp"
#include "file_manager/stream_copy.hpp"
#include "file_manager/transfer_progress.hpp"
#include "lib/dispatch.hpp"

namespace tessaline::file_manager {

enum class StepEnd {
  Done,
  OpenFailed,    // the remote file could not be opened for writing
  Cancelled,     // the cancel was seen before a read
  ReadFailed,    // the source refused a read
  WriteFailed,   // the destination refused a write
  FinishFailed,  // the destination could not be closed or put in place
};

struct StepOutcome {
  StepEnd end = StepEnd::Done;
  std::string error;  // the refusing call's own text
  bool done() const { return end == StepEnd::Done; }
};

// A copy that stopped short, as the step's outcome.
StepOutcome copy_stopped(CopyOutcome copied);

inline constexpr std::uint32_t kSendOpenFlags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;

// Opens `remote` for writing (made when missing, emptied when present), copies `source` into it
// and closes it. A refused write may show at a later write or at the close (writes go out behind
// the copy): a close that reports a write is WriteFailed. A cancelled copy closes the remote file;
// one that failed leaves it to its handle.
template <class Source>
asio::awaitable<StepOutcome> send_file(sftp::SftpClient& client, const std::string& remote, Source& source,
                                       CopyControl control) {
  auto target = co_await client.open(remote, kSendOpenFlags);
  if (!target) co_return StepOutcome{StepEnd::OpenFailed, std::move(target.error().text)};
  auto copied = co_await copy_stream(source, **target, std::move(control));
  if (copied.end == CopyEnd::Cancelled) (void)co_await (*target)->close();
  if (!copied.finished()) co_return copy_stopped(std::move(copied));
  auto closed = co_await (*target)->close();
  if (!closed)
    co_return StepOutcome{closed.error().from_write ? StepEnd::WriteFailed : StepEnd::FinishFailed,
                          std::move(closed.error().text)};
  co_return StepOutcome{};
}

// Copies the open remote `source` into `target` and, whole, puts the target in place (a failed
// commit is FinishFailed); a copy that stops short discards the target. The remote handle stays
// with the caller.
asio::awaitable<StepOutcome> receive_file(sftp::RemoteFile& source, DownloadFile& target, CopyControl control);

// A single-file transfer's answer to a step that stopped short, after its event: "Failed to open
// remote file: …", "read: …", "write: …" and "cancelled" with the event; `finish` and the text
// without one (the event carries the refusing call's own text).
CommandResult single_file_answer(const TransferEvents& ev, std::uint64_t bytes, const StepOutcome& out,
                                 std::string_view finish);

// A folder transfer's answer to one file's step that stopped short: "open remote {to}: …",
// "read {from}: …", "write {to}: …" and "cancelled" with their events, "{finish} {to}: …" without
// one.
std::unexpected<std::string> folder_file_failure(const TransferEvents& ev, std::uint64_t bytes, const StepOutcome& out,
                                                 const std::string& from, const std::string& to,
                                                 std::string_view finish);

}  // namespace tessaline::file_manager
