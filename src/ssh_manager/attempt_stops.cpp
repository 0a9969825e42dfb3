#include "ssh_manager/attempt_stops.hpp"

#include <vector>

namespace tessaline::ssh {

std::unique_ptr<AttemptStops::Watch> AttemptStops::watch(const std::string& id, std::uint64_t generation,
                                                         OneShotSender<bool> stop) {
  std::lock_guard lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  entries_.emplace(ticket, Entry{id, generation, std::move(stop)});
  return std::make_unique<Watch>(*this, ticket);
}

void AttemptStops::stop_older(const std::string& id, std::uint64_t generation) {
  std::vector<OneShotSender<bool>> stopping;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.id == id && it->second.generation < generation) {
        stopping.push_back(std::move(it->second.stop));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Answered outside the lock: each attempt resumes on its own executor.
  for (auto& stop : stopping) stop.send(true);
}

void AttemptStops::leave(std::uint64_t ticket) {
  OneShotSender<bool> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return;
    dropped = std::move(it->second.stop);
    entries_.erase(it);
  }
}

}  // namespace tessaline::ssh
