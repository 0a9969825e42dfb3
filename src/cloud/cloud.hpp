// The cloud account's client state.
#pragma once

#include "lib/app.hpp"
#include "lib/version.hpp"

#include <optional>
#include <string>

namespace tessaline::cloud {

inline constexpr const char* kUserAgent = "tessaline-app/" TESSALINE_VERSION;

struct CloudSession {
  std::optional<std::string> token;
  std::optional<std::string> email;
};

struct CloudState {
  static constexpr const char* kStateName = "tessaline_lib::cloud::CloudState";
  CloudState(asio::any_io_executor ex, std::string base) : base_url(std::move(base)), session(ex) {}
  std::string user_agent = kUserAgent;
  std::string base_url;
  AsyncLocked<CloudSession> session;
};

// Builds the cloud client state (called once by the setup step).
std::shared_ptr<CloudState> build_cloud_state(App& app);

}  // namespace tessaline::cloud
