/*
 * Keeps the running totals of one remote scan and words the error once a bound is passed. Counting
 * never stops a scan by itself: the caller has to ask refusal() after counting, and
 * level_refusal() before it lists a folder.
 */
#include "file_manager/remote_scan_bounds.hpp"

#include <malloc.h>

namespace tessaline::file_manager {

namespace {

constexpr std::uint64_t kMebibyte = 1 << 20;

}  // namespace

std::optional<std::string> RemoteScanBudget::level_refusal(std::size_t level) const {
  // The bound itself is allowed: level 100 is listed, level 101 is refused.
  if (level <= kRemoteScanLevels) return std::nullopt;
  return "more than " + std::to_string(kRemoteScanLevels) + " folder levels below the " + whose_root_ + " root";
}

void RemoteScanBudget::count_listing(std::size_t entries) { entries_ += entries; }

void RemoteScanBudget::hold(std::size_t bytes) {
  held_ += bytes;
  if (held_ > peak_) peak_ = held_;
}

// Stops at zero, since an unsigned total would otherwise wrap to a huge value and trip the byte
// bound.
void RemoteScanBudget::release(std::size_t bytes) { held_ = bytes > held_ ? 0 : held_ - bytes; }

std::optional<std::string> RemoteScanBudget::refusal() const {
  if (entries_ > kRemoteScanEntries)
    return "more than " + std::to_string(kRemoteScanEntries) + " entries below the " + whose_root_ + " root";
  if (held_ > kRemoteScanBytes)
    return "more than " + std::to_string(kRemoteScanBytes / kMebibyte) + " MiB of paths below the " + whose_root_ +
           " root";
  return std::nullopt;
}

void give_back_freed_memory() { ::malloc_trim(0); }

}  // namespace tessaline::file_manager
