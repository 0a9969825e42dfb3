// The answers of the server administration tools: the output of one information probe section
// and the outcome of one remote command of the shell runner.
#pragma once

#include <cstdint>
#include <string>

#include "lib/record_writers.hpp"

namespace tessaline::admin {

struct ProbeResult {
  std::string data;
  bool truncated = false;
  std::uint64_t exec_ms = 0;
};

// The outcome of one remote command. (CommandResult is taken by the dispatcher's answer type; the
// output members avoid the names of the C standard streams, which are macros.)
struct RemoteCommandResult {
  bool success = false;
  std::int32_t exit_code = 0;
  std::string stdout_text;  // written as "stdout"
  std::string stderr_text;  // written as "stderr"
  bool used_sudo = false;
};

void write_record(std::string& out, const ProbeResult& r);
void write_record(std::string& out, const RemoteCommandResult& r);

}  // namespace tessaline::admin
