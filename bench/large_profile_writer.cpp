// Writes a large profile into a data folder, for the page benchmark to open through the bridge:
// filling it through the commands would save the profile once per server, minutes at 10,000
// servers and hours at 50,000. The profile is created by the command the page uses, filled in one
// transaction (large_profile.hpp) and saved once.
//
//   bench_large_profile DATA_DIR PROFILE PASSWORD SERVERS [FOLDERS [ROOT_SHARE]]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"
#include "large_profile.hpp"
#include "test_support/test_app.hpp"
#include "vault/vault.hpp"

using namespace tessaline;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s DATA_DIR PROFILE PASSWORD SERVERS [FOLDERS [ROOT_SHARE]]\n", argv[0]);
    return 2;
  }
  const auto shape =
      bench::profile_of(std::atoi(argv[4]), argc > 5 ? std::atoi(argv[5]) : 0, argc > 6 ? std::atof(argv[6]) : 1.0);
  std::string failure;
  {
    bench::QuietStdout quiet;
    test::TestApp t(argv[1]);
    if (auto r = t.call("create_profile", Json{{"name", argv[2]}, {"password", argv[3]}}); !r) {
      failure = "create_profile: " + r.error();
    } else {
      {
        auto db = t.app.state<vault::DbState>();
        auto conn = db->conn->lock();
        bench::fill_large_profile(***conn, shape);
      }
      if (auto saved = t.call("persist_vault", Json::object()); !saved) failure = "persist_vault: " + saved.error();
      (void)t.call("close_profile", Json::object());
    }
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 1;
  }
  std::printf("profile %s: %d servers in %d folders, %d history rows\n", argv[2], shape.servers, shape.folders,
              shape.history_rows);
  return 0;
}
