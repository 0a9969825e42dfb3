// Feeds arbitrary bytes to the command envelope reader the window and the bridge share, then does
// to the arguments what happens to them before a handler's own logic: moved into place, copied,
// compared, written, and read through the value cursor by the record rules. Nothing may crash or
// run away on the stack; arguments that get through never nest past the cap, and a refusal for
// depth comes exactly when the text nests too deep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/json_depth.hpp"
#include "lib/json_reader.hpp"
#include "lib/record_rules.hpp"
#include "mirror/mirror_record_rules.hpp"
#include "monitor/monitor_record_rules.hpp"
#include "platform/ipc_envelope.hpp"
#include "ssh_manager/ssh_record_rules.hpp"

namespace {

using namespace tessaline;

template <class F>
bool read_whole(const Json& value, F read) {
  JsonValueCursor c(value);
  bool ok = read(c) && c.finish();
  if (ok == c.failed()) std::abort();  // a failure always leaves its text, success none
  return ok;
}

template <class T>
void read_record_value(const Json& value) {
  T one;
  read_whole(value, [&](JsonValueCursor& c) { return read_record(c, one); });
  std::vector<T> list;
  read_whole(value, [&](JsonValueCursor& c) { return read_record_list(c, list); });
}

// Every value of every level through the cursor, as a handler reading nested arguments would.
void walk(const Json& value) {
  read_whole(value, [](JsonValueCursor& c) {
    std::vector<bool> open;  // per open level: whether it is an array
    bool more = true;
    std::string key;
    for (;;) {
      JsonKind kind;
      if (!c.peek_kind(kind)) return false;
      if (kind == JsonKind::kArray) {
        if (!c.begin_array()) return false;
        open.push_back(true);
      } else if (kind == JsonKind::kObject) {
        if (!c.begin_object()) return false;
        open.push_back(false);
      } else {
        Json scalar;
        if (!c.read_scalar(scalar)) return false;
      }
      // Step to the next value, closing finished levels on the way.
      for (;;) {
        if (open.empty()) return true;
        if (!(open.back() ? c.next_element(more) : c.next_key(more, key))) return false;
        if (more) break;
        open.pop_back();
      }
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  platform::IpcMessage message;
  std::string error;
  const bool ok = platform::read_ipc_envelope(text, message, error);
  if (ok != error.empty()) std::abort();
  const bool too_deep =
      json_text_depth_overflow(text, kMaxJsonDepth + platform::kIpcEnvelopeDepth) != std::string_view::npos;
  if (too_deep != error.starts_with(kRecursionLimitText)) std::abort();
  if (!ok) return 0;
  if (!Json::accept(text)) std::abort();
  if (!json_depth_within(message.args)) std::abort();

  // The dispatcher moves the arguments into place; handlers copy, compare and write them.
  Json args = std::move(message.args);
  Json copy = args;
  if (copy != args) std::abort();
  std::string written = args.dump(-1, ' ', false, Json::error_handler_t::replace);
  Json again = Json::parse(written, nullptr, false);
  if (again.is_discarded() || again != args) std::abort();

  walk(args);
  Json whole;
  read_whole(args, [&](JsonValueCursor& c) { return c.read_value(whole); });
  read_record_value<mirror::MirrorSpec>(args);
  read_record_value<ssh::TunnelSpec>(args);
  read_record_value<ssh::QuickAuth>(args);
  read_record_value<monitor::MonitorSettings>(args);
  read_record_value<monitor::CustomMetric>(args);
  std::vector<std::string> strings;
  read_whole(args, [&](JsonValueCursor& c) { return read_typed(c, strings); });
  std::vector<Json> values;
  read_whole(args, [&](JsonValueCursor& c) { return read_value_list(c, values); });
  return 0;
}
