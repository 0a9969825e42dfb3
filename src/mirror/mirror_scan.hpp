// The scan of a mirror: a walk of the local tree that compares every regular local file with the
// file at the same place on the server, then a walk of the remote tree that plans a download for
// every remote file the local walk did not meet. Both only read; neither plans a deletion. The
// worker's initial scan and the dry run run the same two walks, so the preview is the plan.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "file_manager/remote_scan_bounds.hpp"
#include "file_manager/sftp/sftp_client.hpp"
#include "mirror/mirror_records.hpp"

namespace tessaline::mirror {

// What the two walks gather; both only append, insert and add.
struct ScanAccumulators {
  std::vector<MirrorPlanEntry> entries;
  std::uint64_t total_bytes = 0;               // saturating
  std::unordered_set<std::string> seen_paths;  // every regular, kept local file the local walk met
  // Local links and special files the local walk passed over: the remote walk leaves what is at
  // their places alone, so a download never replaces one or writes through it.
  std::unordered_set<std::string> passed_over;
  // Local names holding a backslash, which the mirror does not carry over (as "a\b", relative to
  // the root), with everything below them.
  std::vector<std::string> backslash_names;
  // Remote names holding a control character, which the mirror does not carry over (relative to
  // the root, each such character written as "\x1b"), with everything below them.
  std::vector<std::string> control_names;
  // What the remote walk has listed and holds.
  file_manager::RemoteScanBudget remote_budget{"mirror's"};
  std::uint32_t scanned_count = 0;  // saturating

  void append(std::string path, std::uint64_t size, std::string action);
  void count_scanned();
};

struct ScanContext {
  std::shared_ptr<sftp::SftpClient> sftp;
  std::filesystem::path local_root;
  std::string remote_root;
  std::vector<std::string> excludes;
  std::string conflict_resolution;
  asio::thread_pool* blocking = nullptr;  // local file-system calls run here
};

// The local walk of the tree below the root (the file manager's walk, which follows no link),
// then the comparison of each folder, depth-first in listing order; ends the scan with its first
// error, a tree deeper than kMirrorDepthLimit among them.
asio::awaitable<std::expected<void, std::string>> mirror_scan_local(const ScanContext& ctx, ScanAccumulators& acc);

// The remote walk of `dir`, `depth` levels below the root; a folder that cannot be listed
// contributes nothing. Only regular files (and links, whose target the download checks) are
// planned. A server decides what its listings hold, so the walk ends with an error past the
// bounds of file_manager::RemoteScanBudget: folder levels, entries listed, bytes held.
asio::awaitable<std::expected<void, std::string>> mirror_scan_remote(const ScanContext& ctx, std::string dir,
                                                                     ScanAccumulators& acc, std::size_t depth = 0);

// Both walks from the roots, local first; the first error of either ends the scan.
asio::awaitable<std::expected<void, std::string>> run_mirror_scan(const ScanContext& ctx, ScanAccumulators& acc);

}  // namespace tessaline::mirror
