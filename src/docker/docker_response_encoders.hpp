// The Docker tools' command answers (see lib/response_encoders.hpp).
#pragma once

#include "docker/docker_records.hpp"
#include "lib/response_encoders.hpp"

namespace tessaline::docker {

CommandResult serialize_docker_data_result(DockerDataResult r);
CommandResult serialize_docker_output_result(DockerOutputResult r);

}  // namespace tessaline::docker
