// Folder mirroring: the map of running mirrors.
#pragma once

#include "lib/runtime.hpp"

#include <map>
#include <memory>
#include <string>

namespace tessaline::mirror {

struct ActiveMirror;  // one running mirror's worker and counters

// Mirror id to its running mirror.
struct MirrorMap {
  static constexpr const char* kStateName = "tessaline_lib::mirror::MirrorMap";
  explicit MirrorMap(asio::any_io_executor ex) : mirrors(ex) {}
  AsyncLocked<std::map<std::string, std::shared_ptr<ActiveMirror>>> mirrors;
};

}  // namespace tessaline::mirror
