#include "monitor/monitor_probe_output.hpp"

namespace tessaline::monitor {

asio::awaitable<ssh::ReadOutcome> read_monitor_probe_output(ssh::ByteSource source, std::vector<std::uint8_t>& out,
                                                            std::chrono::steady_clock::duration time_limit,
                                                            bool& overflowed) {
  return ssh::read_bounded(std::move(source), out, kMonitorProbeLimits, time_limit, &overflowed);
}

}  // namespace tessaline::monitor
