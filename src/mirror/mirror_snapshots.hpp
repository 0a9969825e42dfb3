// Copies out of the map of running mirrors (see lib/map_snapshots.hpp for the rules they follow).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/map_snapshots.hpp"
#include "mirror/mirror.hpp"

namespace tessaline::mirror {

// (id, shared status handle) of every running mirror. ActiveMirror belongs to the mirror's worker,
// so this is a template instantiated where the type is complete.
template <class Entry = ActiveMirror>
auto collect_mirror_handles(const std::map<std::string, std::shared_ptr<Entry>>& mirrors) {
  return collect_status_handles(mirrors);
}

}  // namespace tessaline::mirror
