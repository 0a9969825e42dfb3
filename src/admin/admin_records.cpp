#include "admin/admin_records.hpp"

namespace tessaline::admin {

void write_record(std::string& out, const ProbeResult& r) {
  JsonObjectWriter(out).str("data", r.data).boolean("truncated", r.truncated).uint("exec_ms", r.exec_ms).end();
}

void write_record(std::string& out, const RemoteCommandResult& r) {
  JsonObjectWriter(out)
      .boolean("success", r.success)
      .integer("exit_code", r.exit_code)
      .str("stdout", r.stdout_text)
      .str("stderr", r.stderr_text)
      .boolean("used_sudo", r.used_sudo)
      .end();
}

}  // namespace tessaline::admin
