// The bounds of one scan of a remote tree. A scan is held whole in memory before anything moves,
// and what its listings hold is the server's to say: a folder that lists itself (a looping bind
// mount, or a hostile server) would grow a scan without end. So a scan counts the folder levels
// below its root, the entries its listings return and the bytes its own lists hold, and ends with
// an error naming the bound it passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::file_manager {

// Folder levels below the root; the root is level 0.
inline constexpr std::size_t kRemoteScanLevels = 100;
// Entries of all listings of one scan together, skipped ones too.
inline constexpr std::uint64_t kRemoteScanEntries = 1'000'000;
// Bytes the scan's own lists (files found, folders still to list) hold at once.
inline constexpr std::uint64_t kRemoteScanBytes = 256ull << 20;

class RemoteScanBudget {
 public:
  // `whose_root` names the root in the texts: "download's", "mirror's".
  explicit RemoteScanBudget(std::string_view whose_root) : whose_root_(whose_root) {}

  // Why a folder `level` levels below the root is not listed; none when it may be.
  std::optional<std::string> level_refusal(std::size_t level) const;
  // Counts one listing of `entries` entries.
  void count_listing(std::size_t entries);
  // Bytes the scan's lists took on, and bytes they let go.
  void hold(std::size_t bytes);
  void release(std::size_t bytes);
  // Why the scan ends after what was counted so far; none while it is within its bounds.
  std::optional<std::string> refusal() const;

  std::uint64_t held() const { return held_; }
  std::uint64_t peak() const { return peak_; }

 private:
  std::string whose_root_;
  std::uint64_t entries_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
};

// What one kept path costs the scan: its characters and the string that holds them.
inline std::size_t held_bytes(const std::string& text) { return sizeof(std::string) + text.size(); }

// Hands the memory a large scan let go back to the system: freed small blocks otherwise stay with
// the process. Blocking; cheap when little was freed.
void give_back_freed_memory();

}  // namespace tessaline::file_manager
