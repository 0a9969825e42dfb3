#include "lib/record_writers.hpp"

namespace tessaline {

void write_record(std::string& out, const std::string& s) { append_json_string(out, s); }

}  // namespace tessaline
