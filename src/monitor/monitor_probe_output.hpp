// The one reader of a probe's output on its exec channel, and the limit it keeps: a probe that
// prints without end is a failed probe, not a memory the server may fill.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "lib/runtime.hpp"
#include "ssh_manager/remote_exec.hpp"

namespace tessaline::monitor {

inline constexpr ssh::ReaderLimits kMonitorProbeLimits{2'048, 4'194'304, ssh::OverflowRule::StopAndFlag};

// Appends the probe's output to `out` for at most `time_limit`. `overflowed` is set when the
// output would have passed the limit; reading then stopped.
asio::awaitable<ssh::ReadOutcome> read_monitor_probe_output(ssh::ByteSource source, std::vector<std::uint8_t>& out,
                                                            std::chrono::steady_clock::duration time_limit,
                                                            bool& overflowed);

}  // namespace tessaline::monitor
