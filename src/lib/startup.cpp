#include "lib/startup.hpp"

#include "cloud/cloud.hpp"
#include "docker/docker.hpp"
#include "mirror/mirror.hpp"
#include "monitor/monitor.hpp"
#include "ssh_manager/profile_connection_store.hpp"
#include "ssh_manager/ssh_state.hpp"
#include "vault/db_state.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace tessaline {

void register_managed_states(App& app) {
  auto ex = app.runtime().executor();
  auto& reg = app.states();
  reg.manage(std::make_shared<vault::DbState>());
  reg.manage(std::make_shared<ssh::SshState>(ex));
  reg.manage(std::make_shared<docker::DockerStreams>(ex));
  reg.manage(std::make_shared<monitor::MonitorMap>(ex));
  reg.manage(std::make_shared<mirror::MirrorMap>(ex));
  reg.manage(std::make_shared<monitor::MonitorSettingsState>(ex));
  // Connections read servers, logins and known hosts from the open profile held in DbState.
  ssh::install_profile_connection_store();
}

void run_setup_step(App& app) { app.states().try_manage(cloud::build_cloud_state(app)); }

namespace {

struct ContextThreadJob {
  const std::function<void()>* body;
  bool panicked = false;
  std::string what;
};

void* context_thread_main(void* p) {
  auto* job = static_cast<ContextThreadJob*>(p);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    (*job->body)();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->what = e.what();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

void run_on_context_thread(const std::function<void()>& body) {
  ContextThreadJob job{&body};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (job.panicked) {
    std::fprintf(stderr, "the generated application context panicked during creation%s%s\n",
                 job.what.empty() ? "" : ": ", job.what.c_str());
    std::fflush(stderr);
    std::exit(kContextPanicExitCode);
  }
}

}  // namespace tessaline
