// Runs a stretch of a test under another umask and reads permission bits, for the tests of files
// and folders that must be private whatever the umask.
#pragma once

#include <sys/stat.h>

#include <filesystem>

namespace tessaline::test {

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(previous_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t previous_;
};

// The permission bits of `p` (following a symbolic link), as an octal number such as 0700.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 01000;  // no such file: matches no mode
  return static_cast<unsigned>(st.st_mode & 0777);
}

}  // namespace tessaline::test
