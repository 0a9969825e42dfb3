// Reading a mirror's settings from parsed command arguments (through Args::get<T> or
// parse_mirror_spec_arg): the whole record or one failure text.
#pragma once

#include <string_view>

#include "lib/args.hpp"
#include "lib/json_value.hpp"
#include "mirror/mirror_records.hpp"

namespace tessaline::mirror {

// A parsed value, for Args::get<T>() and read_as<T>().
Result<MirrorSpec> read_json(const Json& v, std::type_identity<MirrorSpec>);

// A command argument; failures are the full "invalid args" texts.
Result<MirrorSpec> parse_mirror_spec_arg(const Args& args, std::string_view key = "spec");

}  // namespace tessaline::mirror
