/*
 * Writes each listing record as one JSON object into the caller's string; the order of the chained
 * calls sets the order of the keys.
 */
#include "file_manager/file_records.hpp"

namespace tessaline::file_manager {

void write_record(std::string& out, const RemoteFileEntry& r) {
  // Widens to 64 bits and keeps absence apart from zero: a uid of 0 stays 0, while a missing one
  // stays empty.
  auto opt32 = [](const std::optional<std::uint32_t>& v) -> std::optional<std::uint64_t> {
    if (v) return *v;
    return std::nullopt;
  };
  JsonObjectWriter(out)
      .str("name", r.name)
      .str("path", r.path)
      .boolean("is_dir", r.is_dir)
      .uint("size", r.size)
      .opt_uint("permissions", opt32(r.permissions))
      .opt_uint("uid", opt32(r.uid))
      .opt_uint("gid", opt32(r.gid))
      .opt_uint("modified", r.modified)
      .end();
}

void write_record(std::string& out, const DirListing& r) {
  JsonObjectWriter(out).str("current_path", r.current_path).nested("entries", record_list_of(r.entries)).end();
}

void write_record(std::string& out, const LocalFileEntry& r) {
  // Local entries have no permissions, uid or gid keys at all, not even as null.
  JsonObjectWriter(out)
      .str("name", r.name)
      .str("path", r.path)
      .boolean("is_dir", r.is_dir)
      .uint("size", r.size)
      .opt_uint("modified", r.modified)
      .end();
}

void write_record(std::string& out, const QuickDir& r) {
  JsonObjectWriter(out).str("label", r.label).str("path", r.path).end();
}

}  // namespace tessaline::file_manager
