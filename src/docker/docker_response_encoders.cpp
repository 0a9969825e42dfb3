#include "docker/docker_response_encoders.hpp"

namespace tessaline::docker {

CommandResult serialize_docker_data_result(DockerDataResult r) { return encode_record(r); }
CommandResult serialize_docker_output_result(DockerOutputResult r) { return encode_record(r); }

}  // namespace tessaline::docker
