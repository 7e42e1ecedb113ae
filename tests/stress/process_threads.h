#ifndef CORVANE_TESTS_STRESS_PROCESS_THREADS_H_
#define CORVANE_TESTS_STRESS_PROCESS_THREADS_H_

#include <cstddef>
#include <optional>

namespace corvane_test {

// The threads of this process, as the kernel lists them in /proc/self/task;
// std::nullopt where that cannot be read. A thread that has just been
// joined may still be listed for a moment while the kernel reaps it.
std::optional<std::size_t> CountProcessThreads();

}  // namespace corvane_test

#endif  // CORVANE_TESTS_STRESS_PROCESS_THREADS_H_
