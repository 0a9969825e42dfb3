// What the sharing tests over bridges have in common: the accounts' password and a command that
// must succeed.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "test_support/bridge_process.hpp"

namespace tessaline::test {

inline constexpr const char* kAccountPassword = "correct horse";

// The command's "ok" value; a failure is recorded and answers null.
inline nlohmann::json ok(const BridgeProcess& bridge, const std::string& cmd,
                         const nlohmann::json& args = nlohmann::json::object()) {
  nlohmann::json answer = invoke(bridge, cmd, args);
  EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
  return answer.value("ok", nlohmann::json());
}

}  // namespace tessaline::test
