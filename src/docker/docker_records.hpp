// The answers of the Docker tools: a listing's raw data or an action's output, and whether it came
// from the "sudo -n" attempt.
#pragma once

#include <string>

#include "lib/record_writers.hpp"

namespace tessaline::docker {

struct DockerDataResult {
  bool success = false;
  std::string data;
  bool used_sudo = false;
};

struct DockerOutputResult {
  bool success = false;
  std::string output;
  bool used_sudo = false;
};

void write_record(std::string& out, const DockerDataResult& r);
void write_record(std::string& out, const DockerOutputResult& r);

}  // namespace tessaline::docker
