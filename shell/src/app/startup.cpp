/*
 * Runs a function to its end on a fresh thread with a larger stack and reports whether it
 * panicked. The arguments and the result live in the caller's frame, which stays alive because the
 * caller waits in the join.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include "lib/panic.hpp"

namespace orbeline {
namespace {

struct ThreadArgs {
  const char* name;
  const std::function<void()>* body;
  bool ok = false;
};

void* thread_main(void* raw) {
  auto* args = static_cast<ThreadArgs*>(raw);
  // Linux takes at most 15 characters here; a longer name is refused, and the ignored result means
  // the thread just keeps the name it inherited.
  pthread_setname_np(pthread_self(), args->name);
  args->ok = run_guarded(*args->body);
  return nullptr;
}

}  // namespace

BigStackResult run_on_big_stack(const char* thread_name, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ThreadArgs args{thread_name, &body};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, thread_main, &args);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack");
  // The join also orders the thread's write of ok before the read below, so the flag needs no
  // atomic.
  pthread_join(tid, nullptr);
  return args.ok ? BigStackResult::Ok : BigStackResult::Panicked;
}

}  // namespace orbeline
