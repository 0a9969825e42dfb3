/*
 * Ends the process on a fatal error and sets up the App object, whose noexcept emitters let
 * callers send events where an exception must not escape.
 */
#include "lib/app.hpp"

#include <cstdio>
#include <cstdlib>

#include "lib/json_value.hpp"

namespace tessaline {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // abort need not flush open streams, so this comes first.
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

void App::emit_noexcept(std::string_view name, std::string payload_json) noexcept {
  try {
    emit(name, std::move(payload_json));
  } catch (...) {
    // Dropped: see the declaration.
  }
}

// Encoding happens inside the try, so its failures are dropped too.
void App::emit_json_noexcept(std::string_view name, const nlohmann::json& payload) noexcept {
  try {
    emit(name, encode_json(payload));
  } catch (...) {
    // Dropped: see the declaration.
  }
}

}  // namespace tessaline
