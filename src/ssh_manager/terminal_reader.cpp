#include "ssh_manager/terminal_reader.hpp"

#include <array>
#include <optional>
#include <random>

#include "lib/base64.hpp"
#include "ssh_manager/terminal_output_holds.hpp"

namespace tessaline::ssh {

void emit_terminal_output(App& app, const std::string& terminal_id, std::vector<std::uint8_t>& buffer) {
  if (buffer.empty()) return;
  // The Base64 alphabet needs no JSON escaping, so the string is written as it stands.
  std::string payload;
  payload.reserve(4 * ((buffer.size() + 2) / 3) + 2);
  payload += '"';
  append_base64(payload, buffer);
  payload += '"';
  // A failed emission drops the batch all the same.
  app.emit_noexcept("terminal-output-" + terminal_id, std::move(payload));
  buffer.clear();
}

TerminalEnds make_terminal_ends(asio::any_io_executor ex) {
  TerminalEnds ends;
  ends.input = make_bounded<TerminalInput>(ex, kTerminalInputQueue);
  ends.size = make_bounded<TerminalSize>(ex, 1);
  // The registry's senders share one count of their own: when the last copy goes (the entry was
  // removed or replaced and no write is in progress), the channel closes for the reader.
  ends.input_sender = std::shared_ptr<Channel<TerminalInput>>(
      ends.input.get(), [keep = ends.input](Channel<TerminalInput>* c) { c->close(); });
  ends.size_sender = std::shared_ptr<Channel<TerminalSize>>(
      ends.size.get(), [keep = ends.size](Channel<TerminalSize>* c) { c->close(); });
  return ends;
}

bool store_terminal_size(Channel<TerminalSize>& cell, TerminalSize size) {
  if (!cell.is_open()) return false;
  // The caller holds terminal_resizers, so no other writer races with this replacement.
  cell.try_receive([](asio::error_code, TerminalSize) {});
  return cell.try_send(asio::error_code{}, size);
}

namespace {

using Clock = std::chrono::steady_clock;

// What the reader waits on: output of the shell, the flush timer of the pending batch, keystrokes
// from the page and size changes.
enum class Source { Output, FlushTimer, Input, Size };
// The fixed order in which the fair pick visits the sources.
constexpr std::array kSources{Source::Output, Source::FlushTimer, Source::Input, Source::Size};

asio::awaitable<std::optional<ChannelChunk>> next_chunk(std::shared_ptr<SshChannel> channel) {
  // The channel stays alive while a read is outstanding, even after the reader has let go of it.
  co_return co_await channel->read();
}

// The reader's state. Each source keeps at most one delivered item in its slot until the loop
// takes it, so nothing is lost between turns and the bounded input queue keeps its bound. All of
// it runs on one strand: completions fill slots and wake the loop without locks.
class TerminalReader : public std::enable_shared_from_this<TerminalReader> {
 public:
  TerminalReader(App& app, std::string id, std::shared_ptr<SshChannel> channel,
                 std::shared_ptr<Channel<TerminalInput>> input, std::shared_ptr<Channel<TerminalSize>> size)
      : app_(app),
        strand_(asio::make_strand(app.runtime().io())),
        id_(std::move(id)),
        channel_(std::move(channel)),
        input_(std::move(input)),
        size_(std::move(size)),
        wake_(strand_),
        rng_(std::random_device{}()) {}

  asio::strand<asio::io_context::executor_type>& strand() { return strand_; }

  // Output waits for the page's acknowledgements from now on. A release wakes the loop on its
  // strand; a reader already gone is not kept alive for it.
  void attach_hold(std::shared_ptr<TerminalOutputHolds> holds) {
    std::weak_ptr<TerminalReader> weak = shared_from_this();
    hold_ = holds->add(id_, [weak, strand = strand_] {
      asio::post(strand, [weak] {
        if (auto self = weak.lock()) self->wake_.cancel();
      });
    });
    holds_ = std::move(holds);
  }

  asio::awaitable<void> run() {
    flush_at_ = Clock::now() + kTerminalIdleDeadline;
    for (;;) {
      start_sources();
      std::optional<Source> source = pick_ready();
      if (!source) {
        wake_.expires_at(flush_at_);
        co_await wake_.async_wait(use_tuple);
        continue;
      }
      bool go_on = true;
      switch (*source) {
        case Source::Output:
          go_on = on_output();
          break;
        case Source::FlushTimer:
          flush();
          flush_at_ = Clock::now() + kTerminalIdleDeadline;
          break;
        case Source::Input:
          go_on = co_await on_input();
          break;
        case Source::Size:
          go_on = co_await on_size();
          break;
      }
      if (!go_on) break;
    }
    finish();
  }

 private:
  // Emits the batch, counted against the page's acknowledgements.
  void flush() {
    if (hold_ && !buffer_.empty()) holds_->count_sent(*hold_, buffer_.size());
    emit_terminal_output(app_, id_, buffer_);
  }

  // While the page has too much of this terminal's output unparsed, no read is started: what the
  // server sends waits in the connection and the SSH window, which then stops the remote program.
  // A read already under way still delivers its one block.
  bool output_held() const { return hold_ && holds_->holding(*hold_); }

  void start_sources() {
    auto self = shared_from_this();
    if (!output_slot_ && !output_pending_ && !output_held()) {
      output_pending_ = true;
      asio::co_spawn(strand_, next_chunk(channel_),
                     asio::bind_executor(strand_, [self](std::exception_ptr e, std::optional<ChannelChunk> chunk) {
                       self->output_pending_ = false;
                       self->output_slot_.emplace(e ? std::nullopt : std::move(chunk));
                       self->wake_.cancel();
                     }));
    }
    if (!input_slot_ && !input_pending_) {
      input_pending_ = true;
      input_->async_receive(asio::bind_executor(strand_, [self](asio::error_code ec, TerminalInput data) {
        self->input_pending_ = false;
        self->input_slot_.emplace(ec ? std::nullopt : std::optional<TerminalInput>(std::move(data)));
        self->wake_.cancel();
      }));
    }
    if (!size_slot_ && !size_pending_) {
      size_pending_ = true;
      size_->async_receive(asio::bind_executor(strand_, [self](asio::error_code ec, TerminalSize s) {
        self->size_pending_ = false;
        self->size_slot_.emplace(ec ? std::nullopt : std::optional<TerminalSize>(s));
        self->wake_.cancel();
      }));
    }
  }

  bool is_ready(Source source, Clock::time_point now) const {
    switch (source) {
      case Source::Output:
        return output_slot_.has_value();
      case Source::FlushTimer:
        return now >= flush_at_;
      case Source::Input:
        return input_slot_.has_value();
      case Source::Size:
        return size_slot_.has_value();
    }
    return false;
  }

  // The sources in their fixed order, visited from a random start, so a flood of output cannot
  // starve keystrokes or the timer. Nothing when none is ready.
  std::optional<Source> pick_ready() {
    const Clock::time_point now = Clock::now();
    const std::size_t start = rng_() % kSources.size();
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      const Source source = kSources[(start + i) % kSources.size()];
      if (is_ready(source, now)) return source;
    }
    return std::nullopt;
  }

  bool on_output() {
    std::optional<ChannelChunk> chunk = std::move(*output_slot_);
    output_slot_.reset();
    if (!chunk) {
      // End of data, a close from the server or the connection gone.
      flush();
      return false;
    }
    const bool was_empty = buffer_.empty();
    buffer_.insert(buffer_.end(), chunk->data.begin(), chunk->data.end());
    if (buffer_.size() > kTerminalFlushBytes) {
      flush();
    } else if (was_empty && !buffer_.empty()) {
      flush_at_ = Clock::now() + kTerminalFlushDelay;
    }
    return true;
  }

  asio::awaitable<bool> on_input() {
    std::optional<TerminalInput> data = std::move(*input_slot_);
    input_slot_.reset();
    if (!data) {
      // Closed from the page: the buffered output is dropped.
      channel_->close();
      co_return false;
    }
    auto sent = co_await channel_->write(std::move(*data));
    if (!sent) {
      flush();
      co_return false;
    }
    co_return true;
  }

  asio::awaitable<bool> on_size() {
    std::optional<TerminalSize> size = *size_slot_;
    size_slot_.reset();
    if (!size) co_return false;
    // Only the latest size matters.
    size_->try_receive([&size](asio::error_code ec, TerminalSize s) {
      if (!ec) size = s;
    });
    (void)co_await channel_->change_pty_size(size->cols, size->rows);
    co_return true;
  }

  void finish() {
    if (hold_) holds_->remove(id_, hold_);
    app_.emit_noexcept("terminal-closed-" + id_, "{}");
    // Writers still queued learn that nobody reads any more, and later writes are dropped.
    input_->close();
    size_->close();
    // Freeing the channel ends the remote shell; libssh sends the close itself when needed.
    channel_->close();
    channel_.reset();
  }

  App& app_;
  asio::strand<asio::io_context::executor_type> strand_;
  std::string id_;
  std::shared_ptr<SshChannel> channel_;
  std::shared_ptr<Channel<TerminalInput>> input_;
  std::shared_ptr<Channel<TerminalSize>> size_;
  std::shared_ptr<TerminalOutputHolds> holds_;
  std::shared_ptr<TerminalOutputHolds::Hold> hold_;
  asio::steady_timer wake_;
  std::mt19937 rng_;
  std::vector<std::uint8_t> buffer_;
  Clock::time_point flush_at_;
  std::optional<std::optional<ChannelChunk>> output_slot_;
  std::optional<std::optional<TerminalInput>> input_slot_;
  std::optional<std::optional<TerminalSize>> size_slot_;
  bool output_pending_ = false;
  bool input_pending_ = false;
  bool size_pending_ = false;
};

}  // namespace

void start_terminal_reader(App& app, std::string terminal_id, std::shared_ptr<SshChannel> channel,
                           std::shared_ptr<Channel<TerminalInput>> input, std::shared_ptr<Channel<TerminalSize>> size) {
  auto reader = std::make_shared<TerminalReader>(app, std::move(terminal_id), std::move(channel), std::move(input),
                                                 std::move(size));
  if (auto holds = app.states().find<TerminalOutputHolds>()) reader->attach_hold(std::move(holds));
  asio::co_spawn(
      reader->strand(), [reader]() -> asio::awaitable<void> { co_await reader->run(); },
      [](std::exception_ptr e) {
        if (e) Runtime::report_task_exception(e);
      });
}

}  // namespace tessaline::ssh
