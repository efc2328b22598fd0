#pragma once
// Runs a benchmark's set-up with standard error sent to /dev/null (the "[db]" and "[auth]" lines).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace orbeline::bench {

template <class F>
auto quietly(F f) {
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::dup2(null, STDERR_FILENO);
  auto result = f();
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(null);
  ::close(saved);
  return result;
}

}  // namespace orbeline::bench
