#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>

namespace qx::platform {

namespace {
thread_local std::string t_name;
}

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  // pthread_setname_np refuses names of 16 bytes or more: hand it the first 15.
  char kernel[16] = {};
  size_t n = name.size() < 15 ? name.size() : 15;
  for (size_t i = 0; i < n; ++i) kernel[i] = name[i] == '\0' ? '?' : name[i];
  pthread_setname_np(pthread_self(), kernel);
}

const std::string& current_thread_name() { return t_name; }

std::string kernel_thread_name() {
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

void yield_now() { sched_yield(); }

}  // namespace qx::platform
