#include "docker/docker_records.hpp"

namespace tessaline::docker {

void write_record(std::string& out, const DockerDataResult& r) {
  JsonObjectWriter(out).boolean("success", r.success).str("data", r.data).boolean("used_sudo", r.used_sudo).end();
}

void write_record(std::string& out, const DockerOutputResult& r) {
  JsonObjectWriter(out).boolean("success", r.success).str("output", r.output).boolean("used_sudo", r.used_sudo).end();
}

}  // namespace tessaline::docker
