#include "lib/app.hpp"

#include <cstdio>
#include <cstdlib>

namespace tessaline {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

App::App(Runtime& runtime, EventSink& events, PlatformServices& platform, std::filesystem::path data_dir,
         Endpoints endpoints)
    : runtime_(runtime),
      events_(events),
      platform_(platform),
      data_dir_(std::move(data_dir)),
      endpoints_(std::move(endpoints)) {}

}  // namespace tessaline
