/*
 * Encodes the tunnel records as the answer of list_tunnels.
 */
#include "tunnel/tunnel_response_encoders.hpp"

namespace tessaline::tunnel {

CommandResult encode_tunnel_list_response(std::vector<TunnelInfo> r) { return encode_record_list(r); }

}  // namespace tessaline::tunnel
