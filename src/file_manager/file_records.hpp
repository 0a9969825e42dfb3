// The file manager's listings as they travel to the page: a remote folder read over SFTP, a local
// folder, and the quick-access folders of the local side. Their JSON forms keep a fixed key order,
// an absent value as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/record_writers.hpp"

namespace tessaline::file_manager {

struct RemoteFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  std::optional<std::uint64_t> modified;
};

struct DirListing {
  std::string current_path;
  std::vector<RemoteFileEntry> entries;
};

struct LocalFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;
};

struct QuickDir {
  std::string label;
  std::string path;
};

void write_record(std::string& out, const RemoteFileEntry& r);
void write_record(std::string& out, const DirListing& r);
void write_record(std::string& out, const LocalFileEntry& r);
void write_record(std::string& out, const QuickDir& r);

}  // namespace tessaline::file_manager
