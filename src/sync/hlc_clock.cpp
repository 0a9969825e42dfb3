/*
 * Issues timestamps for ordering changes, and makes random record and device ids. A clock packs
 * milliseconds and a 16-bit counter into one atomic word, which ticking and catching up move
 * forward in compare-and-swap loops without a lock, even when the system time steps back. Seeds
 * and stamps to catch up with are capped at the present time plus a fixed skew, so a far-off value
 * cannot drag the clock along.
 */
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/private_files.hpp"
#include "sync/sync.hpp"
#include "vault/vault.hpp"

namespace tessaline::sync {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Milliseconds must fit the 48 bits above the counter.
std::uint64_t pack_ms(std::uint64_t ms) { return ms << 16; }

}  // namespace

std::uint64_t wall_clock_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t HlcClock::now() const { return now_ ? now_() : wall_clock_millis(); }

// Zero padding makes text order follow number order: 48 bits of milliseconds fit in 15 digits and
// the counter in 5. Millisecond 5 with counter 3 on node ab gives 000000000000005:00003:ab.
std::string format_hlc_stamp(std::uint64_t packed, std::string_view node_id) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%015llu:%05u:", static_cast<unsigned long long>(packed >> 16),
                static_cast<unsigned>(packed & 0xFFFF));
  return std::string(buf) + std::string(node_id);
}

std::string HlcClock::tick() {
  std::uint64_t cur = packed_.load();
  std::uint64_t next;
  // From millisecond 100 and counter 7, a wall time of 120 gives 120 and 0, while a wall time of
  // 90 gives 100 and 8. A counter at 65535 moves on to the next millisecond. A failed exchange
  // reloads cur, so next is worked out again from the newer value.
  do {
    std::uint64_t ms = cur >> 16;
    std::uint64_t counter = cur & 0xFFFF;
    std::uint64_t wall = now();
    if (wall > ms) {
      next = pack_ms(wall);
    } else if (counter == 0xFFFF) {
      next = pack_ms(ms + 1);
    } else {
      next = cur + 1;
    }
  } while (!packed_.compare_exchange_weak(cur, next));
  return format_hlc_stamp(next, node_id_);
}

// Only the milliseconds move and the counter is carried over: 100 and 7 with a target of 250
// becomes 250 and 7. A stamp that cannot be parsed counts as 0 and changes nothing. The loop also
// ends when another thread has already reached the target.
void HlcClock::catch_up(std::string_view stamp) {
  std::uint64_t target = std::min(parse_hlc_millis(stamp), saturating_add(now(), kClockSkewCapMs));
  std::uint64_t cur = packed_.load();
  while ((cur >> 16) < target) {
    if (packed_.compare_exchange_weak(cur, pack_ms(target) | (cur & 0xFFFF))) break;
  }
}

std::shared_ptr<HlcClock> new_hlc_clock(std::string node_id, std::uint64_t seed_ms) {
  std::uint64_t cap = saturating_add(wall_clock_millis(), kClockSkewCapMs);
  return std::make_shared<HlcClock>(std::move(node_id), pack_ms(std::min(seed_ms, cap)));
}

// An empty head, a minus sign, stray characters or a number too large for 64 bits all give 0. One
// leading plus is dropped first because from_chars does not accept it.
std::uint64_t parse_hlc_millis(std::string_view stamp) {
  auto colon = stamp.find(':');
  std::string_view head = colon == std::string_view::npos ? stamp : stamp.substr(0, colon);
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return 0;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
  if (ec != std::errc() || p != head.data() + head.size()) return 0;
  return v;
}

std::expected<std::string, std::string> new_record_uuid() {
  std::array<std::uint8_t, 16> b{};
  if (!vault::fill_random(b)) return std::unexpected(std::string(vault::kRandomSourceFailed));
  return hex_encode(b);
}

std::expected<std::string, std::string> load_device_node_id(const std::filesystem::path& data_dir) {
  // Two devices with one node id would order each other's changes as their own.
  auto fresh = []() -> std::expected<std::string, std::string> {
    std::array<std::uint8_t, 8> b{};
    if (!vault::fill_random(b)) return std::unexpected(std::string(vault::kRandomSourceFailed));
    return hex_encode(b);
  };
  if (data_dir.empty()) return fresh();
  auto file = data_dir / kDeviceFileName;
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      // With exceptions turned off, broken JSON comes back as a value that is no object. Like a
      // missing or empty node_id, it leads to a new id below.
      auto j = nlohmann::json::parse(ss.str(), nullptr, false);
      if (j.is_object()) {
        auto it = j.find("node_id");
        if (it != j.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
      }
    }
  }
  auto id = fresh();
  if (!id) return id;
  // A failure to keep the id only costs a fresh one next time.
  if (!platform::ensure_private_folder(data_dir)) {
    (void)platform::write_private_text(file, nlohmann::json{{"node_id", *id}}.dump());
  }
  return id;
}

}  // namespace tessaline::sync
