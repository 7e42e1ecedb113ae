/*
 * Counts threads by listing the process's own task folder, which has one entry per thread.
 */
#include "tests/stress/process_threads.h"

#include <dirent.h>

namespace corvane_test {

std::optional<std::size_t> CountProcessThreads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return std::nullopt;
  }
  std::size_t count = 0;
  while (const dirent* entry = readdir(tasks)) {
    // Leaves out "." and "..".
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(tasks);
  return count;
}

}  // namespace corvane_test
