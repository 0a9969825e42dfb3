#include "mirror/mirror_record_readers.hpp"

#include "lib/record_readers.hpp"
#include "mirror/mirror_record_rules.hpp"

namespace tessaline::mirror {

Result<MirrorSpec> read_json(const Json& v, std::type_identity<MirrorSpec>) { return record_from_value<MirrorSpec>(v); }

Result<MirrorSpec> parse_mirror_spec_arg(const Args& args, std::string_view key) { return args.get<MirrorSpec>(key); }

}  // namespace tessaline::mirror
