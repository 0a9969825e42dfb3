#include "about/about_records.hpp"

namespace tessaline::about {

void write_record(std::string& out, const UpdateCheckResult& r) {
  JsonObjectWriter(out)
      .str("current", r.current)
      .opt_str("latest", r.latest)
      .boolean("has_update", r.has_update)
      .opt_str("release_url", r.release_url)
      .end();
}

}  // namespace tessaline::about
