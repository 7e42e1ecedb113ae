#ifndef CORVANE_FUZZ_PROCESS_THREADS_H_
#define CORVANE_FUZZ_PROCESS_THREADS_H_

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvane_fuzz {

// The threads of this process now, as Linux counts them (0 when it cannot
// be read).
inline size_t ProcessThreadCount() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) {
    return 0;
  }
  size_t count = 0;
  char line[256];
  while (std::fgets(line, sizeof(line), status) != nullptr) {
    if (std::strncmp(line, "Threads:", 8) == 0) {
      count = static_cast<size_t>(std::strtoul(line + 8, nullptr, 10));
      break;
    }
  }
  std::fclose(status);
  return count;
}

// Waits until no more than `count` threads are left, or `timeout` has
// passed; whether they are.
inline bool WaitForThreadCount(size_t count,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ProcessThreadCount() <= count) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_PROCESS_THREADS_H_
