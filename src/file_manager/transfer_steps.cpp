/*
 * Receives one remote file into its local target and turns the way a step ended into the caller's
 * answer. The copy's end becomes a step outcome, and the two answer functions then choose the
 * wording and the event from it. A stop before or during the copy sends an event; a failed finish
 * returns text alone.
 */
#include "file_manager/transfer_steps.hpp"

namespace tessaline::file_manager {

StepOutcome copy_stopped(CopyOutcome copied) {
  switch (copied.end) {
    case CopyEnd::Finished:
      return StepOutcome{};
    case CopyEnd::Cancelled:
      return StepOutcome{StepEnd::Cancelled, {}};
    case CopyEnd::ReadFailed:
      return StepOutcome{StepEnd::ReadFailed, std::move(copied.error)};
    case CopyEnd::WriteFailed:
      break;
  }
  return StepOutcome{StepEnd::WriteFailed, std::move(copied.error)};
}

asio::awaitable<StepOutcome> receive_file(sftp::RemoteFile& source, DownloadFile& target, CopyControl control) {
  auto copied = co_await copy_stream(source, target, std::move(control));
  if (!copied.finished()) {
    // The target is discarded for a cancel and for a failure alike, and the copy's own error is
    // what gets reported.
    co_await target.discard();
    co_return copy_stopped(std::move(copied));
  }
  // Reached only after the source answered 0, so a partial copy is not put in place.
  if (auto placed = co_await target.commit(); !placed) co_return StepOutcome{StepEnd::FinishFailed, placed.error()};
  co_return StepOutcome{};
}

CommandResult single_file_answer(const TransferEvents& ev, std::uint64_t bytes, const StepOutcome& out,
                                 std::string_view finish) {
  const char* prefix = "";
  switch (out.end) {
    case StepEnd::Done:
      return ok_null();
    case StepEnd::FinishFailed:
      return fail(std::string(finish) + out.error);
    case StepEnd::Cancelled:
      ev.emit(bytes, "cancelled");
      return fail(kCancelled);
    case StepEnd::OpenFailed:
      prefix = "Failed to open remote file: ";
      break;
    case StepEnd::ReadFailed:
      prefix = "read: ";
      break;
    case StepEnd::WriteFailed:
      prefix = "write: ";
      break;
  }
  // The event carries the bare text and the answer the prefixed one: a read refused with "timeout"
  // emits "timeout" and returns "read: timeout".
  ev.emit(bytes, "error", out.error);
  return fail(prefix + out.error);
}

std::unexpected<std::string> folder_file_failure(const TransferEvents& ev, std::uint64_t bytes, const StepOutcome& out,
                                                 const std::string& from, const std::string& to,
                                                 std::string_view finish) {
  switch (out.end) {
    case StepEnd::Cancelled:
      return ev.cancellation(bytes);
    case StepEnd::OpenFailed:
      return ev.failure(bytes, "open remote " + to + ": " + out.error);
    case StepEnd::ReadFailed:
      return ev.failure(bytes, "read " + from + ": " + out.error);
    case StepEnd::WriteFailed:
      return ev.failure(bytes, "write " + to + ": " + out.error);
    // Call this only for a step that stopped short: Done would come out as a finish failure with
    // an empty reason.
    case StepEnd::Done:
    case StepEnd::FinishFailed:
      break;
  }
  return std::unexpected(std::string(finish) + " " + to + ": " + out.error);
}

}  // namespace tessaline::file_manager
