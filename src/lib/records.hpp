// Records that several subsystems share and that travel as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaline {

// A local folder and a remote folder to keep in step.
struct MirrorSpec {
  std::string local;
  std::string remote;
  bool soft_delete = true;
  std::vector<std::string> excludes;
  std::string conflict_resolution = "local";
};

// One port forward: type "L", "R" or "D".
struct TunnelSpec {
  std::string type;
  std::string local;
  std::string remote;
};

// Connection details typed in for a quick connection.
struct QuickAuth {
  std::string host;
  std::int32_t port = 0;
  std::string username;
  std::optional<std::string> password;
  std::optional<std::string> private_key;
  std::optional<std::string> passphrase;
};

// Settings of the server monitor, with the defaults the process starts with.
struct MonitorSettings {
  std::uint64_t interval_secs = 5;
  std::uint64_t connect_timeout_secs = 10;
  std::uint64_t poll_timeout_secs = 8;
  std::uint32_t outage_threshold = 3;
  bool notify_on_outage = true;
  bool beep_on_outage = false;
  std::uint32_t beep_cooldown_secs = 10;
};

// One user-defined value of the server monitor.
struct CustomMetric {
  std::string id;
  std::string name;
  std::string command;
  std::string parse;
  std::optional<std::string> regex;
  std::string display;
  std::optional<std::string> unit;
};

// The body of a failure reply of the cloud service.
struct ApiError {
  std::optional<std::string> error;
  std::optional<std::string> message;
};

}  // namespace tessaline
