// Folder mirroring: the map of running mirrors, the commands of the page and the part the session
// code calls when a session goes away (installed by the composition root). Its SFTP sessions, its
// byte copies and its walks of the local tree are the file manager's transfer engine; the mirror
// keeps its own rules (excludes, depth limit, temporary names) and its own texts on top.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/dispatch.hpp"
#include "lib/runtime.hpp"

namespace tessaline::ssh {
struct SessionDependents;
}

namespace tessaline::mirror {

struct ActiveMirror;  // one running mirror's worker and counters

// Mirror id to its running mirror.
struct MirrorMap {
  static constexpr const char* kStateName = "tessaline_lib::mirror::MirrorMap";
  explicit MirrorMap(asio::any_io_executor ex) : mirrors(ex) {}
  AsyncLocked<std::map<std::string, std::shared_ptr<ActiveMirror>>> mirrors;
};

void register_commands(CommandTable& t);

// Puts the stop of a session's mirrors into the parts the session code calls.
void add_session_parts(ssh::SessionDependents& parts);

}  // namespace tessaline::mirror
