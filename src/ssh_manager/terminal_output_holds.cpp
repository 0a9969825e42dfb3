#include "ssh_manager/terminal_output_holds.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tessaline::ssh {

bool TerminalOutputHolds::holding_locked(const Hold& hold, std::uint64_t page, bool listening) {
  return listening && hold.registered_ && hold.owner_page_ == page && hold.unacked_ >= kTerminalUnackedLimit;
}

std::shared_ptr<TerminalOutputHolds::Hold> TerminalOutputHolds::add(const std::string& terminal_id,
                                                                    std::function<void()> wake) {
  auto hold = std::make_shared<Hold>(std::move(wake));
  std::shared_ptr<Hold> replaced;
  {
    std::lock_guard lock(mutex_);
    hold->owner_page_ = page_;
    auto& slot = holds_[terminal_id];
    replaced = std::exchange(slot, hold);
    if (replaced) replaced->registered_ = false;
  }
  // Acknowledgements no longer reach the reader that had the id: it must not wait for them.
  if (replaced) replaced->wake_();
  return hold;
}

void TerminalOutputHolds::remove(const std::string& terminal_id, const std::shared_ptr<Hold>& hold) {
  std::lock_guard lock(mutex_);
  auto it = holds_.find(terminal_id);
  if (it != holds_.end() && it->second == hold) holds_.erase(it);
  hold->registered_ = false;
}

void TerminalOutputHolds::count_sent(Hold& hold, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  hold.unacked_ += std::min(bytes, SIZE_MAX - hold.unacked_);
}

bool TerminalOutputHolds::holding(const Hold& hold) const {
  std::lock_guard lock(mutex_);
  return holding_locked(hold, page_, listening_);
}

void TerminalOutputHolds::acknowledge(const std::string& terminal_id, std::size_t bytes) {
  std::shared_ptr<Hold> released;
  {
    std::lock_guard lock(mutex_);
    auto it = holds_.find(terminal_id);
    if (it == holds_.end()) return;
    Hold& hold = *it->second;
    const bool was_holding = holding_locked(hold, page_, listening_);
    if (hold.owner_page_ != page_) {
      // A page that takes the terminal over has seen none of what was sent before it: counting
      // that against it would hold the terminal for output it will never acknowledge.
      hold.owner_page_ = page_;
      hold.unacked_ = 0;
    }
    hold.unacked_ -= std::min(bytes, hold.unacked_);
    if (was_holding && !holding_locked(hold, page_, listening_)) released = it->second;
  }
  if (released) released->wake_();
}

void TerminalOutputHolds::page_changed(bool listening) {
  std::vector<std::shared_ptr<Hold>> all;
  {
    std::lock_guard lock(mutex_);
    ++page_;
    listening_ = listening;
    all.reserve(holds_.size());
    for (auto& [id, hold] : holds_) all.push_back(hold);
  }
  // Every hold belonged to the page before: none holds any more.
  for (auto& hold : all) hold->wake_();
}

}  // namespace tessaline::ssh
