// Connection attempts that have not registered their connection yet, by session id. Every
// connect, teardown and disconnect of an id raises its generation, and the raise stops each
// attempt of the id started under an older generation: the attempt ends at once, its socket and
// owner thread with it, instead of waiting for a server that may never answer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/channels.hpp"

namespace tessaline::ssh {

class AttemptStops {
 public:
  // An attempt's entry; it leaves the table with this object, which must not outlive the table
  // (the attempt holds the state the table belongs to).
  class Watch {
   public:
    Watch(AttemptStops& table, std::uint64_t ticket) : table_(table), ticket_(ticket) {}
    ~Watch() { table_.leave(ticket_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    AttemptStops& table_;
    std::uint64_t ticket_;
  };

  // Enters an attempt of `id` started under `generation`; `stop` is answered once a raise of the
  // id's generation goes past it. The caller holds the generations' lock while it checks that
  // `generation` is still the current one and enters the attempt, so no raise slips in between.
  std::unique_ptr<Watch> watch(const std::string& id, std::uint64_t generation, OneShotSender<bool> stop);
  // Stops every entered attempt of `id` whose generation is below `generation`.
  void stop_older(const std::string& id, std::uint64_t generation);

 private:
  struct Entry {
    std::string id;
    std::uint64_t generation = 0;
    OneShotSender<bool> stop;
  };
  void leave(std::uint64_t ticket);

  std::mutex mutex_;
  std::uint64_t next_ticket_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

}  // namespace tessaline::ssh
