// Feeds arbitrary bytes to the JSON text reader, the record rules over it and the string writer.
// The reader must never crash or run away on the stack, must accept only what a second, independent
// parser also accepts, and the writer must always produce valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloud/cloud_record_rules.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "lib/record_rules.hpp"
#include "mirror/mirror_record_rules.hpp"
#include "monitor/monitor_record_rules.hpp"
#include "ssh_manager/ssh_record_rules.hpp"

namespace {

using namespace tessaline;

template <class F>
bool read_whole(std::string_view text, F read) {
  JsonTextReader r(text);
  bool ok = read(r) && r.finish();
  // Every failure names a position; success leaves no message behind.
  if (ok == r.failed()) std::abort();
  if (!ok && r.error().find(" at line ") == std::string::npos) std::abort();
  return ok;
}

template <class T>
void read_record_text(std::string_view text) {
  T one;
  read_whole(text, [&](JsonTextReader& r) { return read_record(r, one); });
  std::vector<T> list;
  read_whole(text, [&](JsonTextReader& r) { return read_record_list(r, list); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Json value;
  bool ours = read_whole(text, [&](JsonTextReader& r) { return r.read_value(value); });
  if (ours && !Json::accept(text)) std::abort();

  read_whole(text, [](JsonTextReader& r) { return r.skip_value(); });
  read_record_text<mirror::MirrorSpec>(text);
  read_record_text<ssh::TunnelSpec>(text);
  read_record_text<ssh::QuickAuth>(text);
  read_record_text<monitor::MonitorSettings>(text);
  read_record_text<monitor::CustomMetric>(text);
  read_record_text<cloud::ApiError>(text);
  std::vector<std::string> strings;
  read_whole(text, [&](JsonTextReader& r) { return read_typed(r, strings); });
  std::vector<Json> values;
  read_whole(text, [&](JsonTextReader& r) { return read_value_list(r, values); });

  std::string written;
  append_json_string(written, text);
  if (!Json::accept(written)) std::abort();
  return 0;
}
