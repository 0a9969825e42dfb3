/*
 * Runs a callable on a thread with a larger stack and carries its outcome back through a job
 * record on the caller's stack. The join keeps that record alive for the thread's whole life and
 * makes its fields readable afterwards.
 */
#include "lib/startup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace tessaline {

namespace {

struct ContextThreadJob {
  const std::function<void()>* body;
  bool panicked = false;
  std::string what;
};

void* context_thread_main(void* p) {
  auto* job = static_cast<ContextThreadJob*>(p);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception leaving a thread's start function would terminate the process before the caller
  // could report it.
  try {
    (*job->body)();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->what = e.what();
  } catch (...) {
    // With no message to keep, what stays empty and the report omits the colon.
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
  // pthread_create returns its error code instead of setting errno.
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
