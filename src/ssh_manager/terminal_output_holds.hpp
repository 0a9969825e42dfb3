// Flow control of terminal output towards the page. A terminal's reader counts what it emits; the
// page acknowledges what its terminal widgets have parsed. While more than kTerminalUnackedLimit
// bytes of one terminal are unacknowledged, its reader starts no channel reads: the connection's
// queue for the channel fills, the SSH window closes and the remote program blocks, as it does in a
// terminal emulator that cannot keep up. Keystrokes, size changes and the flush timer are served
// all the while, so Ctrl+C still goes out at once.
//
// Who owns a hold: the page that opened the terminal, or the last page that acknowledged its
// output. The host tells the registry whenever the page that hears events changes (a reload, an
// event stream opened or closed): every hold owned by an earlier page is then let go, and nothing
// holds while no page hears events at all. A page that never acknowledges holds only its own
// terminals' channels, never the session's others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessaline::ssh {

// Unacknowledged output of one terminal beyond which its reader stops reading the channel: some
// tenths of a second of drawing, four of the page's acknowledgement steps, so a page that keeps up
// is never held, while what waits in the page (and must be drawn before Ctrl+C shows its prompt,
// or before a key typed in another session is echoed) stays small.
inline constexpr std::size_t kTerminalUnackedLimit = 1024 * 1024;

class TerminalOutputHolds {
 public:
  static constexpr const char* kStateName = "tessaline_lib::ssh_manager::TerminalOutputHolds";

  // One terminal's count; owned by its reader, known to the registry under the terminal id.
  class Hold {
   public:
    explicit Hold(std::function<void()> wake) : wake_(std::move(wake)) {}

   private:
    friend class TerminalOutputHolds;
    std::function<void()> wake_;  // tells the reader to look again; callable from any thread
    std::size_t unacked_ = 0;
    std::uint64_t owner_page_ = 0;
    bool registered_ = true;
  };

  // Registers the reader of `terminal_id`, owned by the page that hears events now. A reader
  // registered under the same id before is let go.
  std::shared_ptr<Hold> add(const std::string& terminal_id, std::function<void()> wake);
  // The reader has ended.
  void remove(const std::string& terminal_id, const std::shared_ptr<Hold>& hold);
  // The reader emitted `bytes` of output.
  void count_sent(Hold& hold, std::size_t bytes);
  // Whether the reader must leave its channel unread for now.
  bool holding(const Hold& hold) const;

  // The page has parsed `bytes` more of the terminal's output; it owns the hold from now on. An
  // unknown terminal is no error.
  void acknowledge(const std::string& terminal_id, std::size_t bytes);
  // The page that hears events changed; `listening` is false while none does.
  void page_changed(bool listening);

 private:
  static bool holding_locked(const Hold& hold, std::uint64_t page, bool listening);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Hold>> holds_;
  std::uint64_t page_ = 0;
  bool listening_ = false;
};

}  // namespace tessaline::ssh
